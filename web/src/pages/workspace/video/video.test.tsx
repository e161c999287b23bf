import { act, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { VIDEO_PARAMS_KEY_PREFIX } from "../../../ipc";
import type { JobOut, VideoSegmentOut } from "../../../ipc/commands";
import { getSnapshot, resolveConfirm } from "../../../ipc/notices";
import type { CoreHandler } from "../../../test/fakeBridge";
import { job, openWorkspace, project, recordToasts, shot, toastTexts, typist } from "../testFixtures";

const MODERATION = "OutputVideoSensitiveContentDetected: 生成的视频可能包含敏感信息";
const SHOTS = [
  shot({ id: "a", index: 0, act_index: 0, act_title: "第1幕：清晨" }),
  shot({ id: "b", index: 1, act_index: 1, act_title: "第2幕：面包店" }),
];

function segment(fields: Partial<VideoSegmentOut> & { group_index: number }): VideoSegmentOut {
  return {
    id: `s-${fields.group_index}`,
    shot_ids: [],
    status: "idle",
    storage_key: null,
    error: null,
    created_at: "",
    updated_at: "",
    ...fields,
  };
}

const videoJob = (fields: Partial<JobOut> & { id: string }) => job({ type: "video_generate", ...fields });

async function openTab(tab: "视频分段" | "合并导出", handlers: Record<string, CoreHandler>) {
  const opened = openWorkspace({
    get_project: () => project({ type: "video" }),
    list_shots: () => SHOTS,
    list_video_segments: () => [],
    ...handlers,
  });
  const u = typist();
  await u.click(await screen.findByRole("tab", { name: tab }));
  return { ...opened, u };
}

const row = (n: number) => screen.getByRole("article", { name: `第 ${n} 段视频` });
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("the video segments tab", () => {
  it("lays out the plan with the price, the stored choice and what each row offers", async () => {
    window.localStorage.setItem(`${VIDEO_PARAMS_KEY_PREFIX}p-1`, JSON.stringify({ model: "mini", resolution: "720p" }));
    await openTab("视频分段", {
      list_video_segments: () => [
        segment({ group_index: 0, status: "done", storage_key: "0.mp4" }),
        segment({ group_index: 1, status: "stale" }),
      ],
    });
    expect(await screen.findByRole("heading", { name: "视频分段（2）" })).toBeInTheDocument();
    await waitFor(() =>
      expect(
        screen.getByText("按量计费：当前所选画质 150 积分/段（每段 15 秒），生成失败自动退回积分。"),
      ).toBeInTheDocument(),
    );
    expect(screen.getByRole("button", { name: "标准版 720p" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByRole("button", { name: "高级版 1080p" })).toBeDisabled();
    expect(within(row(1)).getByText("第 1 幕 · 清晨")).toBeInTheDocument();
    expect(within(row(1)).getByText("已完成")).toBeInTheDocument();
    expect(within(row(1)).getByRole("button", { name: "下载第 1 段视频" })).toBeEnabled();
    expect(row(1).querySelector("video")).toHaveAttribute("preload", "metadata");
    expect(within(row(2)).queryByText("已完成")).toBeNull();
    expect(within(row(2)).getByText("待生成")).toBeInTheDocument();
  });

  it("a batch: a segment refused by moderation offers the act rewrite, which goes to the storyboard", async () => {
    let polls = 0;
    const answers = [
      videoJob({ id: "v-1", total: 2, done: 1 }),
      videoJob({
        id: "v-1",
        status: "done",
        total: 2,
        done: 1,
        failed: 1,
        results: { "0": { status: "ok" }, "1": { status: "error", error: MODERATION } },
      }),
    ];
    const { bridge, cloud, u } = await openTab("视频分段", {
      generate_videos: () => ({ id: "v-1", type: "video_generate", status: "pending", total: 2, project_id: "p-1" }),
      get_job: (args) =>
        args.jobId === "v-1" ? answers[Math.min(polls++, 1)] : job({ id: "r-1", type: "video_rewrite" }),
      list_video_segments: () =>
        polls < 2
          ? []
          : [
              segment({ group_index: 0, status: "done", storage_key: "0.mp4" }),
              segment({ group_index: 1, status: "failed", error: MODERATION }),
            ],
      rewrite_video_act: () => ({ id: "r-1", type: "video_rewrite", status: "pending", total: 1, project_id: "p-1" }),
    });
    await u.click(screen.getByRole("button", { name: "高级版" }));
    await u.click(screen.getByRole("button", { name: "批量生成" }));
    expect(bridge.callsOf("generate_videos")[0]).toMatchObject({
      projectId: "p-1",
      model: "standard",
      resolution: "1080p",
    });
    expect(JSON.parse(window.localStorage.getItem(`${VIDEO_PARAMS_KEY_PREFIX}p-1`)!)).toEqual({
      model: "standard",
      resolution: "1080p",
    });
    expect(await screen.findByText("分段生成中 0/2")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "生成中…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "生成第 1 段视频" })).toHaveTextContent(/^生成$/);
    expect(screen.getByRole("button", { name: "生成第 1 段视频" })).toBeDisabled();

    await tick(5000);
    expect(await screen.findByText("分段生成中 1/2")).toBeInTheDocument();
    await tick(5000);
    expect(await screen.findByText("分段完成 1/2 · 失败 1")).toBeInTheDocument();
    expect(await screen.findByRole("button", { name: "重新生成第 1 段视频" })).toHaveTextContent("重新生成");
    await waitFor(() => expect(toastTexts()).toContain("error:当前内容不合规，请编辑内容后重新生成"));
    expect(within(row(2)).getByRole("alert")).toHaveTextContent("当前内容不合规，请编辑内容后重新生成");
    expect(within(row(1)).queryByRole("button", { name: "重新生成当前幕脚本" })).toBeNull();
    await waitFor(() => expect(cloud.callsTo("GET /auth/me").length).toBeGreaterThan(1));

    await u.click(within(row(2)).getByRole("button", { name: "重新生成当前幕脚本" }));
    expect(await screen.findByRole("tab", { name: "脚本分镜", selected: true })).toBeInTheDocument();
    expect(bridge.callsOf("rewrite_video_act")[0]).toMatchObject({ projectId: "p-1", groupIndex: 1, shotIds: ["b"] });
  });

  it("a job the core no longer knows ends as failed; other poll failures warn once per run", async () => {
    const shown = recordToasts();
    let poll = 0;
    const failures: unknown[] = [
      { message: "读取任务失败", code: "error" },
      { message: "读取任务失败", code: "error" },
      null,
      { message: "读取任务失败", code: "error" },
    ];
    await openTab("视频分段", {
      list_active_jobs: () => [videoJob({ id: "v-9", total: 1, group_index: 0 })],
      get_job: () => {
        const failure = failures[poll++];
        if (failure === undefined) throw { message: "任务不存在", code: "not_found" };
        if (failure) throw failure;
        return videoJob({ id: "v-9", total: 1, group_index: 0 });
      },
    });
    expect(await screen.findByRole("button", { name: "第 1 段视频生成中" })).toBeDisabled();
    const retries = () =>
      shown().filter((t) => t === "info:暂时无法读取视频进度，正在重试；生成任务仍在后台继续。").length;
    await tick(5000);
    await tick(5000);
    await waitFor(() => expect(retries()).toBe(1));
    await tick(5000);
    await tick(5000);
    await waitFor(() => expect(retries()).toBe(2));
    await tick(5000);
    await waitFor(() => expect(shown()).toContain("error:当前内容不合规，请编辑内容后重新生成"));
    expect(await screen.findByText("任务失败")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "生成第 1 段视频" })).toBeEnabled();
  });

  it.each([
    [
      "the balance text for a balance refusal",
      { message: "积分余额不足", code: "insufficient_balance" },
      "error:积分余额不足，请充值后使用",
    ],
    [
      "the one sentence for every other refusal",
      { message: "本幕或批量任务正在进行，请完成后再生成", code: "error" },
      "error:当前内容不合规，请编辑内容后重新生成",
    ],
  ])("a refused start shows %s and frees the button", async (_name, failure, toast) => {
    const { bridge, u } = await openTab("视频分段", {
      regenerate_video_segment: () => {
        throw failure;
      },
    });
    await u.click(await screen.findByRole("button", { name: "生成第 2 段视频" }));
    await waitFor(() => expect(toastTexts()).toContain(toast));
    expect(bridge.callsOf("regenerate_video_segment")[0]).toMatchObject({
      groupIndex: 1,
      shotIds: ["b"],
      model: "mini",
      resolution: "720p",
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "生成第 2 段视频" })).toBeEnabled());
    expect(bridge.callsOf("list_shots").length).toBeGreaterThan(1);
  });

  it("a batch over finished segments says it reuses them, and so does its end without results", async () => {
    const { u } = await openTab("视频分段", {
      list_video_segments: () =>
        [0, 1].map((i) => segment({ group_index: i, status: "done", storage_key: `${i}.mp4` })),
      generate_videos: () => ({ id: "v-2", type: "video_generate", status: "pending", total: 2, project_id: "p-1" }),
      get_job: () => videoJob({ id: "v-2", status: "done", total: 2, done: 2 }),
    });
    await u.click(await screen.findByRole("button", { name: "批量生成" }));
    expect(toastTexts()).toContain("info:批量生成会复用脚本未变的已完成分段，修改过的分段将重新生成。");
    await tick(5000);
    await waitFor(() =>
      expect(toastTexts()).toContain("info:全部分段复用已有结果，未重新生成；如需重制，请在对应分段点击「重新生成」。"),
    );
  });

  it("saves a finished segment and says where", async () => {
    const { bridge, u } = await openTab("视频分段", {
      list_video_segments: () => [segment({ group_index: 0, status: "done", storage_key: "0.mp4" })],
      export_video_segment: () => "/home/me/视频/雨夜-第01段.mp4",
    });
    await u.click(await screen.findByRole("button", { name: "下载第 1 段视频" }));
    await waitFor(() => expect(toastTexts()).toContain("success:视频分段已保存到：/home/me/视频/雨夜-第01段.mp4"));
    expect(bridge.callsOf("export_video_segment")[0]).toMatchObject({ projectId: "p-1", segmentId: "s-0" });
  });
});

describe("the film tab", () => {
  const segments = (failed: number[]) =>
    [0, 1, 2, 3].map((i) =>
      segment({
        group_index: i,
        ...(failed.includes(i) ? { status: "failed" } : { status: "done", storage_key: `${i}.mp4` }),
      }),
    );
  const FILM = { id: "f-1", storage_key: "f.mp4", duration: 75, format: "mp4", created_at: "" };

  it("asks before joining with unfinished segments and sends allowPartial", async () => {
    const { bridge, u } = await openTab("合并导出", {
      list_video_segments: () => segments([1, 3]),
      list_video_clips: () => [],
      export_video: () => FILM,
    });
    expect(await screen.findByText("2 / 4 段已完成")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "合并导出" }));
    await waitFor(() => expect(getSnapshot().confirm?.title).toBe("部分分段未完成，仍要合并？"));
    expect(getSnapshot().confirm?.message).toContain("第 2、4 段生成失败或尚未完成");
    act(() => resolveConfirm(true));
    await waitFor(() => expect(toastTexts()).toContain("success:成片已合并完成"));
    expect(bridge.callsOf("export_video")[0]).toMatchObject({ projectId: "p-1", allowPartial: true });
    expect(screen.getByText("约 1 分 15 秒")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "重新合并导出" })).toBeEnabled();
  });

  it("joins at once when all are finished, and saves the film", async () => {
    const { bridge, u } = await openTab("合并导出", {
      list_video_segments: () => segments([]),
      list_video_clips: () => [FILM],
      export_video: () => ({ ...FILM, id: "f-2", duration: 59.6 }),
      export_video_clip: () => "/home/me/视频/雨夜-成片.mp4",
    });
    expect(await screen.findByText("全部分段就绪，可合并为一个成片视频。")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "重新合并导出" }));
    await waitFor(() => expect(screen.getByText("约 60 秒")).toBeInTheDocument());
    expect(getSnapshot().confirm).toBeNull();
    expect(bridge.callsOf("export_video")[0]).toMatchObject({ allowPartial: false });
    await u.click(screen.getByRole("button", { name: "导出成片" }));
    await waitFor(() => expect(toastTexts()).toContain("success:成片已导出到：/home/me/视频/雨夜-成片.mp4"));
  });

  it("declining the question joins nothing; a failed join shows the core's words", async () => {
    const { bridge, u } = await openTab("合并导出", {
      list_video_segments: () => segments([0]),
      list_video_clips: () => [],
      export_video: () => {
        throw { message: "合并视频失败: 无法读取分段", code: "error" };
      },
    });
    await u.click(await screen.findByRole("button", { name: "合并导出" }));
    await waitFor(() => expect(getSnapshot().confirm).not.toBeNull());
    act(() => resolveConfirm(false));
    await waitFor(() => expect(screen.getByRole("button", { name: "合并导出" })).toBeEnabled());
    expect(bridge.callsOf("export_video")).toHaveLength(0);
    await u.click(screen.getByRole("button", { name: "合并导出" }));
    await waitFor(() => expect(getSnapshot().confirm).not.toBeNull());
    act(() => resolveConfirm(true));
    await waitFor(() => expect(toastTexts()).toContain("error:合并视频失败: 无法读取分段"));
  });

  it("without a finished segment the join is not offered", async () => {
    await openTab("合并导出", { list_video_segments: () => [], list_video_clips: () => [] });
    expect(
      await screen.findByText("提示：先在「脚本分镜」拆分脚本并出图，再到「视频分段」生成各段视频。"),
    ).toBeInTheDocument();
    expect(screen.getByText("尚未生成分段")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "合并导出" })).toBeDisabled();
  });
});
