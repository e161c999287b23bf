import { act, createEvent, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resolveConfirm } from "../../../ipc/notices";
import { flushBeforeClose } from "../../../shell/saveOnClose";
import { deferred } from "../../../test/fakeCloud";
import { character, job, openWorkspace, project, shot, STYLE, toastTexts, typist } from "../testFixtures";

// The script area once the project is on screen.
async function scriptArea() {
  await screen.findByDisplayValue("雨夜");
  return screen.getByLabelText("脚本");
}

const backLink = () => document.querySelector(".back-link");

function dragOverAt(
  element: HTMLElement,
  dataTransfer: object,
  clientY: number,
  kind: "dragOver" | "drop" = "dragOver",
) {
  const event = createEvent[kind](element, { dataTransfer });
  Object.defineProperty(event, "clientY", { value: clientY });
  fireEvent(element, event);
}
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const splitButton = () => screen.getByRole("button", { name: /智能分镜|分镜中…/ });

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("project information", () => {
  it("shows the loaded project with the comic texts", async () => {
    openWorkspace({ list_shots: () => [shot({ id: "a" }), shot({ id: "b", index: 1 })] });
    expect(await scriptArea()).toHaveValue("少年醒来，窗外下着雨。");
    expect(screen.getByLabelText("项目名称")).toHaveValue("雨夜");
    expect(screen.getByText("11 / 5000 字")).toBeInTheDocument();
    expect(screen.getByText("字数包含标点和空白")).toBeInTheDocument();
    expect(screen.getByText("图片比例")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "16:9" })).toHaveAttribute("aria-pressed", "true");
    expect(await screen.findByRole("heading", { name: "分镜（2）" })).toBeInTheDocument();
    expect(backLink()).toHaveAttribute("href", "/projects?tab=comic");
    expect(screen.queryByText("旁白音色")).toBeNull();
  });

  it("a script of 5000 characters is saved; one more turns the counter red, blocks the split and is not saved", async () => {
    const { bridge } = openWorkspace({ update_project: ({ body }) => ({ ...project(), ...(body as object) }) });
    const area = await scriptArea();
    fireEvent.change(area, { target: { value: "字".repeat(5000) } });
    fireEvent.blur(area);
    await waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(1));
    expect(splitButton()).toBeEnabled();

    fireEvent.change(area, { target: { value: "字".repeat(4999) + "😀😀" } });
    expect(screen.getByText("5001 / 5000 字")).toHaveClass("is-over");
    expect(area).toHaveAttribute("aria-invalid", "true");
    expect(screen.getByRole("alert")).toHaveTextContent(
      "脚本最多支持 5000 字，当前 5001 字，请精简后再试。超限时无法保存或智能分镜。",
    );
    expect(splitButton()).toBeDisabled();
    fireEvent.blur(area);
    expect(toastTexts()).toContain("error:脚本最多支持 5000 字，当前 5001 字，请精简后再试");
    expect(bridge.callsOf("update_project")).toHaveLength(1);
  });

  it("a ratio is saved with the next field left, and lost when the tab is left first", async () => {
    const { bridge } = openWorkspace({ update_project: ({ body }) => ({ ...project(), ...(body as object) }) });
    const u = typist();
    await scriptArea();
    await u.click(screen.getByRole("button", { name: "4:3" }));
    await u.click(screen.getByRole("tab", { name: "导出" }));
    await u.click(screen.getByRole("tab", { name: "脚本分镜" }));
    expect(await screen.findByRole("button", { name: "16:9" })).toHaveAttribute("aria-pressed", "true");
    expect(bridge.callsOf("update_project")).toHaveLength(0);

    await u.click(screen.getByRole("button", { name: "4:3" }));
    await u.type(screen.getByLabelText("项目名称"), "·上");
    await u.click(screen.getByRole("button", { name: "新增分镜" }));
    await waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(1));
    expect(bridge.callsOf("update_project")[0]).toMatchObject({
      projectId: "p-1",
      body: { name: "雨夜·上", script: "少年醒来，窗外下着雨。", aspect_ratio: "4:3" },
    });
  });

  it("a failed save keeps what was typed and sends it again when the field is left again", async () => {
    let calls = 0;
    const { bridge } = openWorkspace({
      update_project: ({ body }) => {
        calls += 1;
        if (calls === 1) throw { message: "数据库忙", code: "error" };
        return { ...project(), ...(body as object) };
      },
    });
    const area = await scriptArea();
    fireEvent.change(area, { target: { value: "第一幕\n\n第二幕" } });
    fireEvent.blur(area);
    await waitFor(() => expect(toastTexts()).toContain("error:数据库忙"));
    expect(area).toHaveValue("第一幕\n\n第二幕");
    fireEvent.focus(area);
    fireEvent.blur(area);
    await waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(2));
    expect(bridge.callsOf("update_project")[1].body).toMatchObject({ script: "第一幕\n\n第二幕" });
  });

  it("a style chosen while a load is under way survives that load; a refused style shows in the dialog", async () => {
    const other = { ...STYLE, id: "style-2", name: "赛博" };
    const slow = deferred<unknown>();
    // The frame's look-up, the tab's first load, then the load after the split.
    let loads = 0;
    const { bridge } = openWorkspace({
      list_styles: () => [STYLE, other],
      get_project: () => {
        loads += 1;
        return loads === 3 ? slow.promise : project();
      },
      update_project: ({ body }) => {
        const styleId = (body as { style_id: string }).style_id;
        if (styleId === STYLE.id) throw { message: "画风不存在", code: "invalid_style" };
        return project({ style_id: other.id, style_name: other.name });
      },
      split_storyboard: () => ({ id: "job-1" }),
      get_job: () => job({ id: "job-1", status: "done" }),
    });
    const u = typist();
    await scriptArea();
    await u.click(splitButton());
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await waitFor(() => expect(loads).toBe(3));

    await u.click(screen.getByRole("button", { name: "画风，水彩" }));
    await u.click(within(screen.getByRole("dialog")).getByRole("button", { name: "选择赛博" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "画风，赛博" })).toBeInTheDocument());
    slow.resolve(project());
    await waitFor(() => expect(bridge.callsOf("list_shots").length).toBeGreaterThan(1));
    expect(screen.getByRole("button", { name: "画风，赛博" })).toBeInTheDocument();

    await u.click(screen.getByRole("button", { name: "画风，赛博" }));
    await u.click(within(screen.getByRole("dialog")).getByRole("button", { name: "选择水彩" }));
    expect(await within(screen.getByRole("dialog")).findByRole("alert")).toHaveTextContent("画风不存在");
  });

  it("without a usable style the split waits for one", async () => {
    openWorkspace({ get_project: () => project({ style_id: "gone", style_name: null }) });
    await scriptArea();
    expect(await screen.findByText("请选择画风后再进行智能分镜、生成图片或视频。")).toBeInTheDocument();
    expect(splitButton()).toBeDisabled();
  });
});

describe("closing the window", () => {
  it("saves the script and a shot typed into the fields still focused, and waits for both", async () => {
    const projectSaved = deferred<unknown>();
    const { bridge } = openWorkspace({
      list_shots: () => [shot({ id: "a", content: "街口" })],
      update_project: ({ body }) => projectSaved.promise.then(() => ({ ...project(), ...(body as object) })),
      update_shot: ({ body }) => shot({ id: "a", ...(body as object) }),
    });
    const area = await scriptArea();
    fireEvent.change(area, { target: { value: "第一幕" } });
    fireEvent.change(await screen.findByLabelText("分镜 1 内容"), { target: { value: "街口，路灯" } });

    let closed = false;
    const closing = flushBeforeClose().then(() => (closed = true));
    await waitFor(() => expect(bridge.callsOf("update_project")).toHaveLength(1));
    expect(bridge.callsOf("update_project")[0].body).toMatchObject({ script: "第一幕" });
    expect(bridge.callsOf("update_shot")[0].body).toEqual({ content: "街口，路灯" });
    await tick(100);
    expect(closed).toBe(false);
    projectSaved.resolve(null);
    await closing;
  });

  it("waits for a save already under way when nothing new was typed", async () => {
    const shotSaved = deferred<unknown>();
    const { bridge } = openWorkspace({
      list_shots: () => [shot({ id: "a", content: "街口" })],
      update_shot: ({ body }) => shotSaved.promise.then(() => shot({ id: "a", ...(body as object) })),
    });
    const area = await screen.findByLabelText("分镜 1 内容");
    fireEvent.change(area, { target: { value: "街口，路灯" } });
    fireEvent.blur(area);
    await waitFor(() => expect(bridge.callsOf("update_shot")).toHaveLength(1));

    let closed = false;
    const closing = flushBeforeClose().then(() => (closed = true));
    await tick(100);
    expect(closed).toBe(false);
    expect(bridge.callsOf("update_shot")).toHaveLength(1);
    shotSaved.resolve(null);
    await closing;
  });
});

describe("splitting", () => {
  it("without shots starts at once, follows the job and shows the new storyboard", async () => {
    let polls = 0;
    let listed = 0;
    const { bridge, cloud } = openWorkspace({
      list_shots: () => (listed++ === 0 ? [] : [shot({ id: "a" }), shot({ id: "b", index: 1 })]),
      split_storyboard: () => ({ id: "job-1", type: "split", status: "pending" }),
      get_job: () => job({ id: "job-1", status: polls++ === 0 ? "running" : "done" }),
    });
    const u = typist();
    await scriptArea();
    await u.click(splitButton());
    expect(screen.getByRole("button", { name: "分镜中…" })).toBeDisabled();
    expect(bridge.callsOf("split_storyboard")[0]).toMatchObject({ projectId: "p-1", body: {} });
    expect(bridge.callsOf("split_storyboard")[0]).toHaveProperty("token");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(screen.getByRole("button", { name: "分镜中…" })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(await screen.findByRole("heading", { name: "分镜（2）" })).toBeInTheDocument();
    expect(splitButton()).toHaveTextContent("智能分镜");
    await waitFor(() => expect(cloud.callsTo("GET /billing/entitlement")).toHaveLength(1));
    expect(bridge.callsOf("get_job")).toHaveLength(2);
  });

  it("a followed job is asked no more once the page is left", async () => {
    const { bridge, view } = openWorkspace({
      split_storyboard: () => ({ id: "job-1", type: "split", status: "pending" }),
      get_job: () => job({ id: "job-1", status: "running" }),
    });
    await scriptArea();
    await typist().click(splitButton());
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(bridge.callsOf("get_job")).toHaveLength(1);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(6000));
    expect(bridge.callsOf("get_job")).toHaveLength(1);
  });

  it("over existing shots asks first, and declining leaves everything as it was", async () => {
    const { bridge } = openWorkspace({ list_shots: () => [shot({ id: "a" })] });
    const u = typist();
    await scriptArea();
    await screen.findByRole("heading", { name: "分镜（1）" });
    await u.click(splitButton());
    const confirm = await screen.findByRole("alertdialog", { name: "重新分镜" });
    expect(confirm).toHaveTextContent("生成成功后会替换现有分镜，确定重新生成？");
    act(() => resolveConfirm(false));
    await waitFor(() => expect(screen.queryByRole("alertdialog", { name: "重新分镜" })).toBeNull());
    expect(bridge.callsOf("split_storyboard")).toHaveLength(0);
  });

  it.each([
    ["the job's reason without its prefix", "HTTP 503: 模型繁忙", "error:模型繁忙"],
    ["the split's sentence when the job gives none", "  ", "error:分镜失败，请稍后重试或修改脚本"],
  ])("a failed job shows %s", async (_name, error, toast) => {
    openWorkspace({
      split_storyboard: () => ({ id: "job-1" }),
      get_job: () => job({ id: "job-1", status: "failed", error }),
    });
    const u = typist();
    await scriptArea();
    await u.click(splitButton());
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await waitFor(() => expect(toastTexts()).toContain(toast));
    expect(splitButton()).toHaveTextContent("智能分镜");
  });

  it("an empty script and a refused split say so; the script stays", async () => {
    const { bridge } = openWorkspace({
      get_project: () => project({ script: "  " }),
      update_project: ({ body }) => ({ ...project(), ...(body as object) }),
      split_storyboard: () => {
        throw { message: "本项目正在分镜，请稍候", code: "conflict" };
      },
    });
    const u = typist();
    const area = await scriptArea();
    await u.click(splitButton());
    expect(toastTexts()).toContain("error:请先填写脚本再分镜");
    fireEvent.change(area, { target: { value: "雨停了。" } });
    await u.click(splitButton());
    await waitFor(() => expect(toastTexts()).toContain("error:本项目正在分镜，请稍候"));
    expect(bridge.callsOf("update_project")[0].body).toMatchObject({ script: "雨停了。" });
    expect(area).toHaveValue("雨停了。");
    expect(splitButton()).toBeEnabled();
  });

  it("a split running when the page opens is followed again", async () => {
    const { bridge } = openWorkspace({
      list_active_jobs: () => [job({ id: "job-9", type: "split" })],
      get_job: () => job({ id: "job-9", status: "running" }),
    });
    expect(await screen.findByRole("button", { name: "分镜中…" })).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(bridge.callsOf("get_job")[0]).toMatchObject({ jobId: "job-9" });
  });
});

describe("the shot list", () => {
  it("adds an empty shot, and deletes one after asking", async () => {
    const { bridge } = openWorkspace({
      list_shots: () => [shot({ id: "a", content: "雨夜" })],
      add_shot: () => shot({ id: "b", index: 1, content: "" }),
      delete_shot: () => null,
    });
    const u = typist();
    await screen.findByRole("heading", { name: "分镜（1）" });
    await u.click(screen.getByRole("button", { name: "新增分镜" }));
    expect(await screen.findByRole("heading", { name: "分镜（2）" })).toBeInTheDocument();
    expect(bridge.callsOf("add_shot")[0]).toMatchObject({ projectId: "p-1", body: { content: "" } });

    await u.click(within(screen.getByRole("article", { name: "分镜 1" })).getByRole("button", { name: "删除分镜" }));
    expect(await screen.findByRole("alertdialog", { name: "删除分镜" })).toHaveTextContent("删除该分镜？");
    act(() => resolveConfirm(true));
    expect(await screen.findByRole("heading", { name: "分镜（1）" })).toBeInTheDocument();
    expect(bridge.callsOf("delete_shot")[0]).toMatchObject({ shotId: "a" });
  });

  it("a comic card saves its text when left and says so; a failure keeps the text", async () => {
    let fail = true;
    const { bridge } = openWorkspace({
      list_shots: () => [shot({ id: "a", content: "雨夜" })],
      update_shot: ({ body }) => {
        if (fail) throw { message: "分镜不存在", code: "not_found" };
        return shot({ id: "a", ...(body as object), updated_at: "2026-03-01T00:00:00Z" });
      },
    });
    const area = await screen.findByLabelText("分镜 1 内容");
    fireEvent.change(area, { target: { value: "雨夜，街灯" } });
    fireEvent.blur(area);
    await waitFor(() => expect(toastTexts()).toContain("error:分镜不存在"));
    expect(area).toHaveValue("雨夜，街灯");
    fail = false;
    fireEvent.blur(area);
    expect(await screen.findByText("已保存")).toBeInTheDocument();
    expect(screen.getByLabelText("分镜 1 内容")).toHaveValue("雨夜，街灯");
    expect(bridge.callsOf("update_shot")[1]).toEqual({
      shotId: "a",
      body: { content: "雨夜，街灯" },
      workspaceSession: expect.any(String),
    });
  });

  it("a comic shot dropped on a later card goes after it", async () => {
    const shots = ["a", "b", "c"].map((id, index) => shot({ id, index }));
    const { bridge } = openWorkspace({
      list_shots: () => shots,
      reorder_shots: () => [shots[1], shots[2], shots[0]].map((s, index) => ({ ...s, index })),
    });
    await screen.findByRole("heading", { name: "分镜（3）" });
    const card = (n: number) => screen.getByRole("article", { name: `分镜 ${n}` });
    const data = { setData: vi.fn(), setDragImage: vi.fn(), dropEffect: "", effectAllowed: "" };
    fireEvent.dragStart(within(card(1)).getByRole("button", { name: "拖拽排序" }), { dataTransfer: data });
    fireEvent.dragOver(card(3).parentElement!, { dataTransfer: data });
    fireEvent.drop(card(3).parentElement!, { dataTransfer: data });
    await waitFor(() => expect(bridge.callsOf("reorder_shots")).toHaveLength(1));
    expect(bridge.callsOf("reorder_shots")[0]).toMatchObject({ projectId: "p-1", body: { shot_ids: ["b", "c", "a"] } });
    await waitFor(() => expect(screen.getByLabelText("分镜 3 内容")).toHaveValue("a 的画面"));
  });

  it("a comic shot moves by the arrow keys on its handle, keeps the focus and says where it went", async () => {
    const shots = ["a", "b", "c"].map((id, index) => shot({ id, index }));
    const { bridge } = openWorkspace({
      list_shots: () => shots,
      reorder_shots: () => [shots[1], shots[0], shots[2]].map((s, index) => ({ ...s, index })),
    });
    await screen.findByRole("heading", { name: "分镜（3）" });
    const handleOf = (n: number) =>
      within(screen.getByRole("article", { name: `分镜 ${n}` })).getByRole("button", { name: "拖拽排序" });
    fireEvent.keyDown(handleOf(1), { key: "ArrowUp" });
    fireEvent.keyDown(handleOf(3), { key: "ArrowDown" });
    fireEvent.click(handleOf(1), { detail: 0 });
    expect(screen.getByText("按上、下方向键移动镜头")).toHaveAttribute("role", "status");
    expect(bridge.callsOf("reorder_shots")).toHaveLength(0);

    fireEvent.keyDown(handleOf(1), { key: "ArrowDown" });
    await waitFor(() => expect(screen.getByLabelText("分镜 2 内容")).toHaveValue("a 的画面"));
    expect(bridge.callsOf("reorder_shots")[0]).toMatchObject({ body: { shot_ids: ["b", "a", "c"] } });
    await waitFor(() => expect(document.activeElement).toBe(handleOf(2)));
    expect(screen.getByText("已移到分镜 2")).toHaveAttribute("role", "status");
  });

  it("the character list stays open while several are picked", async () => {
    let saves = 0;
    const { bridge } = openWorkspace({
      list_shots: () => [shot({ id: "a" })],
      list_characters: () => [character({ id: "lin", name: "小林" }), character({ id: "su", name: "小苏" })],
      update_shot: ({ body }) => {
        saves += 1;
        return shot({ id: "a", ...(body as object), updated_at: `2026-03-01T00:00:0${saves}Z` });
      },
    });
    const u = typist();
    await scriptArea();
    await u.click(await screen.findByRole("button", { name: "角色，选择角色…" }));
    await u.click(screen.getByRole("button", { name: "小林" }));
    await waitFor(() => expect(bridge.callsOf("update_shot")).toHaveLength(1));
    await u.click(await screen.findByRole("button", { name: "小苏" }));
    await waitFor(() => expect(bridge.callsOf("update_shot")).toHaveLength(2));
    expect(bridge.callsOf("update_shot")[1].body).toEqual({ character_ids: ["lin", "su"] });
  });

  it("a comic binds people only", async () => {
    openWorkspace({
      list_shots: () => [shot({ id: "a" })],
      list_characters: () => [
        character({ id: "lin", name: "小林" }),
        character({ id: "cup", name: "保温杯", kind: "product" }),
      ],
    });
    const u = typist();
    await scriptArea();
    await u.click(await screen.findByRole("button", { name: "角色，选择角色…" }));
    expect(screen.getByRole("button", { name: "小林" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "保温杯" })).toBeNull();
  });
});

describe("a video storyboard", () => {
  const videoShots = [
    shot({ id: "a1", index: 0, act_index: 0, act_title: "相遇", character_ids: ["v1", "v2"] }),
    shot({ id: "a2", index: 1, act_index: 0 }),
    shot({ id: "b1", index: 2, act_index: 1 }),
  ];
  const cast = [
    character({ id: "v1", name: "甲", voice_id: "voice-1" }),
    character({ id: "v2", name: "乙", voice_id: "voice-2" }),
    character({ id: "v3", name: "丙", voice_id: "voice-3" }),
    character({ id: "p1", name: "丁" }),
    character({ id: "cup", name: "保温杯", kind: "product" }),
  ];

  function openVideo(handlers: Parameters<typeof openWorkspace>[0] = {}) {
    return openWorkspace({
      get_project: () => project({ type: "video" }),
      list_shots: () => videoShots,
      list_characters: () => cast,
      ...handlers,
    });
  }

  it("shows its acts, the video texts and the narrator voice", async () => {
    openVideo();
    expect(await screen.findByRole("heading", { name: "镜头（3）" })).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "第 1 幕" })).toBeInTheDocument();
    expect(screen.getByRole("article", { name: "第2幕 第1镜" })).toBeInTheDocument();
    expect(screen.getByText("每幕对白与旁白合计请控制在 30 字以内。")).toBeInTheDocument();
    expect(screen.getByText(/^拖动镜头左上角的手柄/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "旁白音色，未选择" })).toBeInTheDocument();
    expect(backLink()).toHaveAttribute("href", "/projects?tab=video");
    expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["脚本分镜", "视频分段", "合并导出"]);
  });

  it("an act using two voiced characters refuses a third voiced one; a used one stays selectable", async () => {
    openVideo();
    const u = typist();
    const card = await screen.findByRole("article", { name: "第1幕 第2镜" });
    await u.click(within(card).getByRole("button", { name: /^人物与产品，/ }));
    expect(within(card).getByRole("button", { name: /丙/ })).toBeDisabled();
    expect(within(card).getByRole("button", { name: /丙/ })).toHaveAttribute(
      "title",
      "本幕最多选择 2 个已绑定音色的角色",
    );
    expect(within(card).getByRole("button", { name: /甲/ })).toBeEnabled();
    expect(within(card).getByRole("button", { name: /丁/ })).toBeEnabled();
    expect(within(card).getByText("产品")).toBeInTheDocument();
    expect(within(card).getAllByText("已绑定音色")).toHaveLength(3);
  });

  it("a shot dropped on the lower half of a card of another act is placed after it", async () => {
    const { bridge } = openVideo({ reorder_shots: () => videoShots });
    await screen.findByRole("heading", { name: "镜头（3）" });
    const wrapper = document.getElementById("shot-b1")!;
    wrapper.getBoundingClientRect = () => ({
      top: 100,
      height: 200,
      bottom: 300,
      left: 0,
      right: 0,
      width: 0,
      x: 0,
      y: 100,
      toJSON: () => ({}),
    });
    const data = { setData: vi.fn(), setDragImage: vi.fn(), dropEffect: "", effectAllowed: "" };
    const handle = within(screen.getByRole("article", { name: "第1幕 第1镜" })).getByRole("button", {
      name: "拖拽排序或移到其他幕",
    });
    fireEvent.dragStart(handle, { dataTransfer: data });
    dragOverAt(wrapper, data, 250);
    expect(wrapper).toHaveClass("drop-after");
    expect(document.getElementById("shot-a2")).toHaveClass("is-dimmed");
    dragOverAt(wrapper, data, 250, "drop");
    await waitFor(() => expect(bridge.callsOf("reorder_shots")).toHaveLength(1));
    expect(bridge.callsOf("reorder_shots")[0].body).toEqual({
      placement: { shot_id: "a1", target_shot_id: "b1", after: true },
    });
  });

  it.each([
    ["第1幕 第1镜", "ArrowDown", { target_shot_id: "a2", after: true }],
    ["第1幕 第2镜", "ArrowDown", { target_shot_id: "b1", after: false }],
    ["第2幕 第1镜", "ArrowUp", { target_shot_id: "a2", after: true }],
    ["第1幕 第2镜", "ArrowUp", { target_shot_id: "a1", after: false }],
  ])("%s moved by %s goes next to its neighbour, into the next act at its edge", async (name, key, placement) => {
    const { bridge } = openVideo({ reorder_shots: () => videoShots });
    const card = await screen.findByRole("article", { name });
    fireEvent.keyDown(within(card).getByRole("button", { name: "拖拽排序或移到其他幕" }), { key });
    await waitFor(() => expect(bridge.callsOf("reorder_shots")).toHaveLength(1));
    expect(bridge.callsOf("reorder_shots")[0].body).toEqual({
      placement: { shot_id: card.closest(".shot-slot")!.id.replace("shot-", ""), ...placement },
    });
  });

  it("the last shot goes no further down", async () => {
    const { bridge } = openVideo({ reorder_shots: () => videoShots });
    const card = await screen.findByRole("article", { name: "第2幕 第1镜" });
    fireEvent.keyDown(within(card).getByRole("button", { name: "拖拽排序或移到其他幕" }), { key: "ArrowDown" });
    await act(async () => undefined);
    expect(bridge.callsOf("reorder_shots")).toHaveLength(0);
  });

  it("saves every field of a shot, emptied ones as null", async () => {
    const { bridge } = openVideo({
      update_shot: ({ shotId }) => ({ ...videoShots[2], id: shotId as string, updated_at: "2026-04-01T00:00:00Z" }),
    });
    const camera = await screen.findByLabelText("运镜", { selector: "#shot-b1-camera" });
    fireEvent.change(camera, { target: { value: "推镜头" } });
    fireEvent.blur(camera);
    await waitFor(() => expect(bridge.callsOf("update_shot")).toHaveLength(1));
    expect(bridge.callsOf("update_shot")[0].body).toEqual({
      content: "b1 的画面",
      shot_size: null,
      camera: "推镜头",
      audio: null,
      act_scene: null,
      act_mood: null,
    });
  });
});
