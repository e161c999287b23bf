import { act, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { resolveConfirm } from "../../ipc/notices";
import { LEGACY_REPLACEMENT_DRAFT_KEY_PREFIX } from "../../ipc";
import { CLIP, draftOf, elapse, loaded, markedShots, openProject, person, stubObjectUrls, typist } from "./testProject";

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  stubObjectUrls();
});

describe("route entry", () => {
  it.each([
    ["no stored draft", null],
    ["a stored draft without shots", JSON.stringify({ clip: { id: CLIP.id }, shots: [] })],
  ])("without an id and %s leads to the replacement projects", async (_name, stored) => {
    const key = `${LEGACY_REPLACEMENT_DRAFT_KEY_PREFIX}user-1`;
    if (stored) window.localStorage.setItem(key, stored);
    const { bridge } = openProject(null, {}, { path: "/projects/video-replacement" });
    await waitFor(() => expect(screen.getByTestId("location")).toHaveTextContent("/projects?tab=replacement"));
    expect(bridge.callsOf("adopt_replacement_draft")).toEqual([]);
    expect(window.localStorage.getItem(key)).toBe(stored);
  });

  it("adopts a stored draft and opens the project made from it", async () => {
    const key = `${LEGACY_REPLACEMENT_DRAFT_KEY_PREFIX}user-1`;
    window.localStorage.setItem(key, JSON.stringify(draftOf()));
    openProject(null, { adopt_replacement_draft: () => "p 9" }, { path: "/projects/video-replacement" });
    await waitFor(() =>
      expect(screen.getByTestId("location")).toHaveTextContent("/projects/video-replacement?id=p%209"),
    );
    expect(window.localStorage.getItem(key)).toBeNull();
  });

  it("a project that cannot be read offers to read it again", async () => {
    let calls = 0;
    openProject(null, {
      get_replacement_project: () => {
        calls += 1;
        if (calls === 1) throw { message: "" };
        return { name: "街头换人", draft: null, sourceAvailable: true };
      },
    });
    expect(await screen.findByText("暂时无法读取视频换人项目，请重试。")).toBeInTheDocument();
    await typist().click(screen.getByRole("button", { name: "重新读取项目" }));
    await loaded();
    expect(screen.getByText("选择至少 5 秒的 MP4 或 MOV 视频")).toBeInTheDocument();
  });
});

describe("import", () => {
  it("builds the first draft from the clip's cuts", async () => {
    const clip = { ...CLIP, frames: 400, cuts: [0, 72, 200] };
    const { core } = openProject(null, { import_replacement_video: () => clip });
    await loaded();
    await typist().click(screen.getByRole("button", { name: "选择视频" }));
    await waitFor(() => expect(core.saves).toHaveLength(1));
    expect(core.stored).toEqual({
      clip,
      shots: [
        { end: 72, marks: [] },
        { end: 200, marks: [] },
        { end: 400, marks: [] },
      ],
      people: [],
      duration: 15,
    });
    expect(screen.getByText("街头.mp4 · 16.7 秒")).toBeInTheDocument();
    expect(screen.getByRole("slider", { name: "选择视频画面" })).toBeInTheDocument();
  });

  it("a cancelled picker changes nothing", async () => {
    const { core } = openProject(null, { import_replacement_video: () => null });
    await loaded();
    await typist().click(screen.getByRole("button", { name: "选择视频" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "选择视频" })).toBeEnabled());
    expect(core.saves).toEqual([]);
  });

  it("discards the new clip when its project is gone", async () => {
    const { core, bridge } = openProject(null, {
      import_replacement_video: () => CLIP,
      discard_replacement_draft: () => null,
    });
    await loaded();
    core.failSaves = 0;
    bridge.on("save_replacement_project", () => {
      throw { message: "视频换人项目不存在", code: "not_found" };
    });
    await typist().click(screen.getByRole("button", { name: "选择视频" }));
    expect(await screen.findByText("视频换人项目不存在")).toBeInTheDocument();
    expect(bridge.callsOf("discard_replacement_draft")).toEqual([{ draftId: CLIP.id, workspaceSession: "ws-1" }]);
  });
});

describe("saving", () => {
  it("after a failed save, 重试保存 stores the latest draft", async () => {
    const { core } = openProject(draftOf({ people: [person(1), person(2)], shots: markedShots() }));
    await loaded();
    core.failSaves = 1;
    const u = typist();
    await u.click(screen.getByRole("button", { name: "移除角色 2，人物2" }));
    expect(await screen.findByText("项目有改动尚未保存。")).toBeInTheDocument();
    expect(core.saves).toEqual([]);
    await u.click(screen.getByRole("button", { name: "重试保存" }));
    await waitFor(() => expect(screen.queryByText("项目有改动尚未保存。")).toBeNull());
    expect(core.stored?.people).toEqual([person(1)]);
  });

  it("one action at a time: a second click while one runs is dropped", async () => {
    let renders = 0;
    let finish = () => undefined as void;
    const { core } = openProject(draftOf({ people: [person(1)], shots: markedShots() }), {
      prepare_replacement_video: () => {
        renders += 1;
        return new Promise<null>((resolve) => {
          finish = () => resolve(null);
        });
      },
    });
    await loaded();
    const u = typist();
    const button = screen.getByRole("button", { name: "生成灰度预览" });
    await u.click(button);
    await u.click(button);
    await waitFor(() => expect(renders).toBe(1));
    act(() => finish());
    await waitFor(() => expect(core.stored?.depthVersion).toBeTruthy());
    expect(renders).toBe(1);
  });
});

describe("people", () => {
  it("a photo from disk adds a person; the second one makes the depth preview stale", async () => {
    const answers = [[person(1)], [person(2)]];
    const { core, bridge } = openProject(
      draftOf({ shots: markedShots(), depthVersion: "b0000000-0000-4000-8000-000000000001" }),
      {
        select_replacement_people: () => answers.shift(),
      },
    );
    await loaded();
    const u = typist();
    await u.click(screen.getByRole("button", { name: "上传图片" }));
    await waitFor(() => expect(core.stored?.people).toHaveLength(1));
    expect(core.stored?.depthVersion).toBe("b0000000-0000-4000-8000-000000000001");
    await u.click(screen.getByRole("button", { name: "上传图片" }));
    await waitFor(() => expect(core.stored?.people).toHaveLength(2));
    expect(core.stored).not.toHaveProperty("depthVersion");
    expect(bridge.callsOf("select_replacement_people")[0]).toEqual({ projectId: "p-1", workspaceSession: "ws-1" });
    expect(screen.getByText("用于 1 个镜头")).toBeInTheDocument();
    expect(screen.getByText("暂未使用")).toBeInTheDocument();
  });

  it("the library dialog offers saved people and fills only the places left", async () => {
    const library = ["c1", "c2", "c3", "c4", "c5"].map((id) => ({
      id,
      name: `角色${id}`,
      appearance: "",
      kind: "person",
      status: "active",
      image_count: 1,
      primary_image: { storage_key: `${id}.png` },
    }));
    const { core, bridge } = openProject(draftOf({ people: [person(1), person(2, "c1"), person(3)] }), {
      list_characters: () => [
        ...library,
        { ...library[0], id: "product", kind: "product" },
        { ...library[0], id: "bare", primary_image: null },
      ],
      select_replacement_people: ({ characterIds }) =>
        (characterIds as string[]).map((id, i) => ({ ...person(4 + i, id), name: id })),
    });
    await loaded();
    const u = typist();
    await u.click(screen.getByRole("button", { name: "从角色库选择" }));
    const dialog = await screen.findByRole("dialog");
    const item = (name: string) => within(dialog).getByRole("button", { name });
    await waitFor(() => expect(within(dialog).getAllByRole("button", { pressed: false })).toHaveLength(4));
    expect(item("角色c1")).toHaveAttribute("aria-pressed", "true");
    expect(item("角色c1")).toBeDisabled();
    await u.click(item("角色c4"));
    await u.click(item("角色c2"));
    expect(item("角色c3")).toBeDisabled();
    expect(item("角色c5")).toBeDisabled();
    await u.click(within(dialog).getByRole("button", { name: "添加 2 个角色" }));
    await waitFor(() =>
      expect(core.stored?.people.map((p) => p.name)).toEqual(["人物1", "人物2", "人物3", "c4", "c2"]),
    );
    expect(bridge.callsOf("select_replacement_people")[0].characterIds).toEqual(["c4", "c2"]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("button", { name: "上传图片" })).toBeNull();
  });

  it("removing a person in use asks first, and renumbers the marks behind it", async () => {
    const shots = [
      {
        end: 120,
        marks: [
          { frame: 10, box: [0.1, 0.1, 0.3, 0.9], track: 1, person: 2, automatic: false },
          { frame: 10, box: [0.5, 0.1, 0.7, 0.9], track: 2, person: 3, automatic: false },
        ],
      },
      { end: 240, marks: [] },
    ] as ProjectDraftShots;
    const { core } = openProject(draftOf({ people: [person(1), person(2), person(3)], shots }));
    await loaded();
    const u = typist();
    await u.click(screen.getByRole("button", { name: "移除角色 2，人物2" }));
    expect(await screen.findByText("保留 1 个镜头的标记框，并重新分配其中使用此角色的人物。")).toBeInTheDocument();
    act(() => resolveConfirm(false));
    await waitFor(() => expect(screen.getByRole("button", { name: "移除角色 2，人物2" })).toBeEnabled());
    expect(core.saves).toEqual([]);
    await u.click(screen.getByRole("button", { name: "移除角色 2，人物2" }));
    await screen.findByText("移除「人物2」");
    await u.click(screen.getByRole("button", { name: "移除角色" }));
    await waitFor(() => expect(core.stored?.people).toEqual([person(1), person(3)]));
    expect(core.stored?.shots[0].marks.map((m) => [m.track, m.person, m.automatic])).toEqual([
      [1, 1, true],
      [2, 2, false],
    ]);
  });
});

type ProjectDraftShots = ReturnType<typeof markedShots>;

describe("depth preview", () => {
  it("shows the worker's progress and ends on the depth view", async () => {
    let operation = "";
    let finish = () => undefined as void;
    const { core } = openProject(draftOf({ people: [person(1)], shots: markedShots() }), {
      prepare_replacement_video: ({ operationId, personCount, draftId }) => {
        operation = operationId as string;
        expect([personCount, draftId]).toEqual([1, CLIP.id]);
        return new Promise<null>((resolve) => {
          finish = () => resolve(null);
        });
      },
    });
    await loaded();
    await typist().click(screen.getByRole("button", { name: "生成灰度预览" }));
    expect(await screen.findByText("正在加载本地模型 · 0/240 帧")).toBeInTheDocument();
    await waitFor(() => expect(operation).not.toBe(""));
    act(() =>
      window.__kivoEmit?.(`video-replacement-progress-${operation}`, { stage: "tracking", frames: 48, total: 240 }),
    );
    expect(screen.getByText("正在追踪所选人物 · 48/240 帧")).toBeInTheDocument();
    act(() => window.__kivoEmit?.(`video-replacement-progress-${operation}`, { stage: "other", frames: 1, total: 2 }));
    expect(screen.getByText("正在处理 · 1/2 帧")).toBeInTheDocument();
    act(() => finish());
    await waitFor(() => expect(core.stored?.depthVersion).toBe(operation));
    expect(screen.getByRole("button", { name: "灰度预览" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByLabelText("灰度参考视频")).toHaveAttribute(
      "src",
      expect.stringContaining(`depth.mp4?v=${operation}`),
    );
    expect(screen.queryByRole("progressbar")).toBeNull();
    await elapse(10);
    expect(screen.getByRole("button", { name: "重新生成灰度预览" })).toBeEnabled();
  });
});
