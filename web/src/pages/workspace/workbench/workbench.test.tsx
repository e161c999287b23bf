import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ShotImageOut } from "../../../ipc/commands";
import { job, openWorkspace, shot, toastTexts, typist } from "../testFixtures";

function image(id: string, selected = false): ShotImageOut {
  return { id, storage_key: `${id}.png`, prompt: null, params: null, is_selected: selected, created_at: "" };
}

async function openWorkbench(handlers: Parameters<typeof openWorkspace>[0]) {
  const opened = openWorkspace(handlers);
  const u = typist();
  await u.click(await screen.findByRole("tab", { name: "生图工作台" }));
  return { ...opened, u };
}

const card = (n: number) => screen.getByRole("article", { name: `分镜 ${n}` });

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("the image workbench", () => {
  it("lists the shots, with the price and what each card offers", async () => {
    await openWorkbench({
      list_shots: () => [
        shot({ id: "a", content: "" }),
        shot({ id: "b", index: 1, selected_image_storage_key: "b.png", image_count: 2 }),
      ],
    });
    expect(await screen.findByRole("heading", { name: "分镜出图（2）" })).toBeInTheDocument();
    expect(within(card(1)).getByText("（空内容）")).toBeInTheDocument();
    expect(within(card(1)).getAllByText("待生成")).toHaveLength(2);
    expect(within(card(1)).getByRole("button", { name: /重绘/ })).toBeDisabled();
    expect(within(card(1)).getByRole("button", { name: "历史（0）" })).toBeDisabled();
    expect(within(card(2)).getByText("已出图")).toBeInTheDocument();
    expect(within(card(2)).getByRole("button", { name: "历史（2）" })).toBeEnabled();
    expect(screen.getByText("登录后由平台生图（10 积分/张，按张扣费，失败自动退回）。")).toBeInTheDocument();
  });

  it("a batch: progress, per-shot failures, and a shot drawn again loses its error", async () => {
    let polls = 0;
    const answers = [
      job({ id: "b-1", type: "batch_generate", status: "running", total: 2, done: 1 }),
      job({
        id: "b-1",
        type: "batch_generate",
        status: "done",
        total: 2,
        done: 1,
        failed: 1,
        results: { b: { status: "error", error: "HTTP 500: 生图服务繁忙" } },
      }),
    ];
    const { bridge, cloud, u } = await openWorkbench({
      list_shots: () => [shot({ id: "a" }), shot({ id: "b", index: 1 })],
      generate_batch: () => ({ id: "b-1", type: "batch_generate", status: "pending", total: 1 }),
      get_job: () => answers[Math.min(polls++, 1)],
      generate_shot: () => image("new"),
    });
    await u.click(await screen.findByRole("button", { name: "批量生图" }));
    expect(screen.getByRole("button", { name: "批量生成中…" })).toBeDisabled();
    expect(bridge.callsOf("generate_batch")[0]).toMatchObject({ projectId: "p-1", body: { only_pending: true } });
    expect(screen.getByText("生成中…")).toBeInTheDocument();
    expect(screen.queryByText(/0\/0/)).toBeNull();
    expect(screen.getByText("0%")).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(await screen.findByText("生成中 1/2")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "50");
    await act(() => vi.advanceTimersByTimeAsync(1500));
    expect(await screen.findByText("已完成 1/2 · 失败 1")).toBeInTheDocument();
    expect(screen.getByText("批量生图任务部分失败，具体原因见下方分镜")).toBeInTheDocument();
    expect(within(card(2)).getByRole("alert")).toHaveTextContent("生图服务繁忙");
    expect(screen.getByRole("button", { name: "批量生图" })).toBeEnabled();
    await waitFor(() => expect(cloud.callsTo("GET /auth/me").length).toBeGreaterThan(1));

    await u.click(within(card(2)).getByRole("button", { name: "生成" }));
    await waitFor(() => expect(within(card(2)).queryByRole("alert")).toBeNull());
    expect(within(card(2)).getByRole("img", { name: "分镜 2" })).toBeInTheDocument();
    expect(within(card(2)).getByRole("button", { name: "历史（1）" })).toBeEnabled();
  });

  it("a batch running when the tab opens is followed; a failed poll ends it with the message", async () => {
    const { bridge } = await openWorkbench({
      list_shots: () => [shot({ id: "a" })],
      list_active_jobs: () => [job({ id: "b-9", type: "batch_generate" })],
      get_job: () => {
        throw { message: "任务不存在", code: "not_found" };
      },
    });
    expect(await screen.findByRole("button", { name: "批量生成中…" })).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(1500));
    await waitFor(() => expect(toastTexts()).toContain("error:任务不存在"));
    expect(screen.getByRole("button", { name: "批量生图" })).toBeEnabled();
    expect(bridge.callsOf("get_job")[0]).toMatchObject({ jobId: "b-9" });
  });

  it("the same file chosen twice is uploaded twice", async () => {
    const { bridge } = await openWorkbench({
      list_shots: () => [shot({ id: "a" })],
      upload_shot_image: () => image("up"),
    });
    const input = (await screen.findByLabelText("上传分镜 1 的图片")) as HTMLInputElement;
    expect(input).toHaveAttribute("accept", "image/png,image/jpeg,image/webp");
    const file = new File([new Uint8Array([137, 80, 78, 71])], "我的图.png", { type: "image/png" });
    for (let i = 0; i < 2; i += 1) {
      fireEvent.change(input, { target: { files: [file] } });
      await waitFor(() => expect(bridge.callsOf("upload_shot_image")).toHaveLength(i + 1));
      expect(input.value).toBe("");
      await waitFor(() => expect(within(card(1)).getByRole("button", { name: "上传替换" })).toBeEnabled());
    }
    expect(bridge.callsOf("upload_shot_image")[0]).toMatchObject({
      shotId: "a",
      bytes: "iVBORw==",
      filename: "我的图.png",
    });
    expect(within(card(1)).getByRole("button", { name: "历史（2）" })).toBeInTheDocument();
  });

  it("the history picks an earlier image only while it is open", async () => {
    const { bridge, u } = await openWorkbench({
      list_shots: () => [shot({ id: "a", selected_image_storage_key: "h2.png", image_count: 2, status: "generated" })],
      list_shot_images: () => [image("h2", true), image("h1")],
      select_shot_image: () => image("h1", true),
    });
    await u.click(await within(card(1)).findByRole("button", { name: "预览图片" }));
    expect(screen.queryByRole("button", { name: "设为选用" })).toBeNull();
    await u.click(screen.getByRole("button", { name: "关闭" }));

    await u.click(within(card(1)).getByRole("button", { name: "历史（2）" }));
    expect(await within(card(1)).findByText("抽卡历史（点击预览，可在大图中选用）")).toBeInTheDocument();
    const thumbs = within(card(1)).getAllByRole("button", { name: "预览图片" });
    await u.click(thumbs[2]);
    expect(screen.getByText("2 / 2")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "设为选用" }));
    await waitFor(() => expect(bridge.callsOf("select_shot_image")[0]).toMatchObject({ shotId: "a", imageId: "h1" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "图片预览" })).toBeNull());
    expect(card(1).querySelector(".workbench-picture img")).toHaveAttribute("src", expect.stringContaining("h1.png"));
    expect(within(card(1)).getByRole("button", { name: "历史（2）" })).toBeInTheDocument();
  });

  it("a refused generation shows the core's words and frees the card", async () => {
    await openWorkbench({
      list_shots: () => [shot({ id: "a" })],
      generate_shot: () => {
        throw { message: "请先为项目选择画风", code: "invalid_style" };
      },
    });
    const u = typist();
    await u.click(await within(card(1)).findByRole("button", { name: "生成" }));
    await waitFor(() => expect(toastTexts()).toContain("error:请先为项目选择画风"));
    expect(within(card(1)).getByRole("button", { name: "生成" })).toBeEnabled();
  });

  it("without shots points to the storyboard", async () => {
    await openWorkbench({});
    expect(await screen.findByText("还没有分镜，先到「脚本分镜」Tab 拆分脚本。")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "批量生图" })).toBeDisabled();
  });
});
