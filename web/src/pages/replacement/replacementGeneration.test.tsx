import { screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ProjectDraft, Shot } from "../../replacement/types";
import { BatchRun, type BatchHost } from "./batchRunner";
import { taskPollDelay } from "./useGeneration";
import {
  CLIP,
  draftOf,
  elapse,
  loaded,
  markedShots,
  openProject,
  person,
  stubObjectUrls,
  toastTexts,
  typist,
} from "./testProject";

const DEPTH = "b0000000-0000-4000-8000-000000000001";
const LONG_CLIP = { ...CLIP, frames: 480, cuts: [0, 240] };
const mark = (frame: number) => ({
  frame,
  box: [0.1, 0.1, 0.4, 0.9] as [number, number, number, number],
  track: 1,
  person: 1,
  automatic: true,
});
const longShots: Shot[] = [
  { end: 240, marks: [mark(10)] },
  { end: 480, marks: [mark(250)] },
];

const priceLine = () => document.querySelector(".repl-price")?.textContent;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  stubObjectUrls();
});

const ready = (fields: Partial<ProjectDraft> = {}) =>
  draftOf({ people: [person(1)], shots: markedShots(), depthVersion: DEPTH, ...fields });

// One 10 s segment of a 20 s batch (240 frames each), with its request and its task so far.
function segmentOf(
  index: number,
  task: { id: string; status: string },
  cachedTask: string | null = null,
  error: string | null = null,
) {
  return {
    start: index * 240,
    end: (index + 1) * 240,
    request: { id: `d0000000-0000-4000-8000-00000000000${index + 1}`, duration: 10, price: 1000 },
    task,
    cachedTask,
    error,
  };
}

function unpausedBatch(...segments: ReturnType<typeof segmentOf>[]) {
  return { id: "c0000000-0000-4000-8000-000000000001", paused: false, segments };
}

describe("prices", () => {
  it.each([
    ["a listed duration", { video_replacement_per_duration_fen: { "10": 1234 } }, "预计消耗 1,234 积分"],
    ["credits per second", { video_replacement_per_second_fen: 100 }, "预计消耗 1,000 积分"],
    ["no price", {}, "暂时无法获取报价"],
  ])("a short clip with %s", async (_name, pricing, text) => {
    openProject(ready(), {}, { pricing });
    await loaded();
    await waitFor(() => expect(priceLine()).toMatch(new RegExp(`^${text}`)));
    expect(screen.getByRole("button", { name: "生成成片" })).toHaveProperty("disabled", text === "暂时无法获取报价");
  });

  it.each([
    ["without marks", { shots: draftOf().shots, depthVersion: null }, "先在视频画面上框住要换的人。"],
    ["without people", { people: [] }, "上传角色图后即可生成。"],
    ["without a depth preview", { depthVersion: null }, "生成成片前会自动更新灰度预览。"],
  ])("the note %s", async (_name, fields, note) => {
    openProject(ready(fields));
    await loaded();
    expect(screen.getByText(note)).toBeInTheDocument();
  });
});

describe("the generate button", () => {
  it.each([
    ["marks with the source", true, true],
    ["marks without the source, which the depth render needs", false, false],
  ])("without a depth preview, %s: enabled %s", async (_name, sourceAvailable, enabled) => {
    const { core } = openProject(ready({ depthVersion: null }));
    core.sourceAvailable = sourceAvailable;
    await loaded();
    await waitFor(() => expect(priceLine()).toMatch(/^预计消耗/));
    expect(screen.getByRole("button", { name: "生成成片" })).toHaveProperty("disabled", !enabled);
  });
});

describe("a short clip", () => {
  it("is submitted, followed until completed, previewed and exported", async () => {
    let reads = 0;
    const { core, bridge, cloud } = openProject(ready(), {
      submit_replacement_video: () => ({ id: "t-1", status: "queued" }),
      download_replacement_video: () => null,
      export_replacement_video: () => "/home/u/视频/换人.mp4",
    });
    cloud.on("GET /videos/task/t-1", () => {
      reads += 1;
      return { body: { id: "t-1", status: reads < 2 ? "running" : "completed" } };
    });
    await loaded();
    await typist().click(screen.getByRole("button", { name: "生成成片" }));
    await waitFor(() =>
      expect(core.saves.map((draft) => draft.task)).toContainEqual({
        id: "t-1",
        status: "queued",
        matchSourceDuration: true,
      }),
    );
    const submission = core.saves.find((draft) => draft.submission)!.submission!;
    expect(submission).toMatchObject({ duration: 10, price: 900, matchSourceDuration: true });
    expect(bridge.callsOf("submit_replacement_video")[0]).toMatchObject({
      projectId: "p-1",
      requestId: submission.id,
      duration: 10,
      expectedPrice: 900,
    });
    expect(core.stored).not.toHaveProperty("submission");
    await waitFor(() => expect(core.stored?.task?.status).toBe("running"));
    expect(screen.getByText("正在生成成片")).toBeInTheDocument();
    await elapse(5000);
    await waitFor(() => expect(core.stored?.task?.status).toBe("completed"));
    expect(screen.getByText("成片已生成")).toBeInTheDocument();
    const film = await screen.findByLabelText("换人成片");
    expect(film).toHaveAttribute("src", expect.stringContaining("result.mp4?v=t-1"));
    expect(bridge.callsOf("download_replacement_video")[0]).toMatchObject({
      draftId: CLIP.id,
      taskId: "t-1",
      matchSourceDuration: true,
    });
    await typist().click(screen.getByRole("button", { name: "导出成片" }));
    await waitFor(() => expect(toastTexts()).toContain("success:换人成片已导出"));
    // The preview's download is shared by the export.
    expect(bridge.callsOf("download_replacement_video").length).toBeLessThanOrEqual(2);
    expect(bridge.callsOf("export_replacement_video")[0]).toMatchObject({
      projectId: "p-1",
      draftId: CLIP.id,
      taskId: "t-1",
    });
  });

  it("an unknown outcome keeps the submission; the retry looks the request up before sending again", async () => {
    const { core, bridge, cloud } = openProject(ready(), {
      submit_replacement_video: () => {
        throw { message: "暂时无法确认提交结果，请稍后重试", code: "replacement_submit_unknown" };
      },
    });
    cloud.on("GET /videos/task/t-9", { body: { id: "t-9", status: "queued" } });
    await loaded();
    const u = typist();
    await u.click(screen.getByRole("button", { name: "生成成片" }));
    expect(await screen.findByText("暂时无法确认提交结果，请稍后重试")).toBeInTheDocument();
    const submission = core.stored!.submission!;
    expect(submission).toBeTruthy();
    cloud.on(`GET /videos/replacement/request/${submission.id}`, { status: 503, body: {} });
    await u.click(screen.getByRole("button", { name: "重试提交" }));
    await waitFor(() => expect(cloud.callsTo(`GET /videos/replacement/request/${submission.id}`)).toHaveLength(1));
    expect(await screen.findByText("暂时无法确认提交结果，请稍后重试")).toBeInTheDocument();
    cloud.on(`GET /videos/replacement/request/${submission.id}`, { body: { id: "t-9", status: "queued" } });
    await u.click(screen.getByRole("button", { name: "重试提交" }));
    await waitFor(() => expect(core.stored?.task?.id).toBe("t-9"));
    expect(bridge.callsOf("submit_replacement_video")).toHaveLength(1);
    expect(screen.getByText("正在排队")).toBeInTheDocument();
  });

  it.each([
    ["a refusal", { message: "余额变动", code: "price_changed" }, "余额变动", true],
    [
      "a provider failure",
      { message: "HTTP 500: sensitive", code: "video_provider_error" },
      "当前内容不合规，请编辑内容后重新生成",
      true,
    ],
    [
      "an outdated preview",
      { message: "请重新生成灰度预览", code: "replacement_preview_outdated" },
      "请重新生成灰度预览",
      false,
    ],
  ])("%s removes the submission", async (_name, failure, shown, keepsDepth) => {
    const { core } = openProject(ready(), {
      submit_replacement_video: () => {
        throw failure;
      },
    });
    await loaded();
    await typist().click(screen.getByRole("button", { name: "生成成片" }));
    expect(await screen.findByText(shown)).toBeInTheDocument();
    await waitFor(() => expect(core.stored).not.toHaveProperty("submission"));
    expect(core.stored?.depthVersion === DEPTH).toBe(keepsDepth);
  });

  it("follows with back-off while the task cannot be read, and 重试查询 asks at once", async () => {
    let reads = 0;
    const { cloud } = openProject(ready({ task: { id: "t-1", status: "running", matchSourceDuration: true } }));
    cloud.on("GET /videos/task/t-1", () => {
      reads += 1;
      return { status: reads === 1 ? 404 : 500, body: {} };
    });
    await loaded();
    expect(await screen.findByText("云端任务暂时无法读取，请重试查询。")).toBeInTheDocument();
    await elapse(3900);
    expect(reads).toBe(1);
    await elapse(200);
    expect(await screen.findByText("暂时无法查询云端进度，系统会自动重试。")).toBeInTheDocument();
    expect(reads).toBe(2);
    await typist().click(screen.getByRole("button", { name: "重试查询" }));
    await waitFor(() => expect(reads).toBe(3));
  });

  it.each([
    [0, 5000],
    [1, 4000],
    [2, 8000],
    [3, 12000],
    [7, 28000],
    [8, 30000],
    [20, 30000],
  ])("after %i failures in a row the next read follows in %i ms", (failures, ms) => {
    expect(taskPollDelay(failures)).toBe(ms);
  });
});

describe("a long clip", () => {
  it("is generated segment by segment, cached, assembled and paused", async () => {
    let submitted = 0;
    const { core, bridge, cloud } = openProject(
      draftOf({ people: [person(1)], shots: longShots, depthVersion: DEPTH }, LONG_CLIP),
      {
        submit_replacement_video: () => ({ id: `t-${(submitted += 1)}`, status: "queued" }),
        cache_replacement_segment: () => null,
        assemble_replacement_video: () => 480,
      },
    );
    cloud
      .on("GET /videos/task/t-1", { body: { id: "t-1", status: "completed" } })
      .on("GET /videos/task/t-2", { body: { id: "t-2", status: "completed" } });
    await loaded();
    expect(priceLine()).toBe("预计消耗 1,800 积分");
    await typist().click(screen.getByRole("button", { name: "生成成片" }));
    await waitFor(() => expect(core.stored?.batch?.segments).toHaveLength(2));
    const requests = core.stored!.batch!.segments.map((segment) => segment.request!.id);
    for (const id of requests) cloud.on(`GET /videos/replacement/request/${id}`, { status: 404, body: {} });
    await waitFor(() => expect(submitted).toBe(2));
    expect(screen.getAllByText("生成中")).toHaveLength(2);
    await elapse(5000);
    await waitFor(() => expect(core.stored?.batch?.paused).toBe(true));
    expect(core.stored!.batch!.segments.map((segment) => segment.cachedTask)).toEqual(["t-1", "t-2"]);
    expect(core.stored!.task).toMatchObject({ status: "completed", localResult: true, resultFrames: 480 });
    expect(
      bridge
        .callsOf("cache_replacement_segment")
        .map((call) => call.index)
        .sort(),
    ).toEqual([0, 1]);
    const assembled = bridge.callsOf("assemble_replacement_video");
    expect(assembled[assembled.length - 1].tasks).toEqual(["t-1", "t-2"]);
    const list = screen.getByRole("region", { name: "分段进度" });
    expect(within(list).getAllByText("成功")).toHaveLength(2);
    expect(screen.getByLabelText("换人成片")).toHaveAttribute(
      "src",
      expect.stringContaining(`result-${core.stored!.task!.id}.mp4`),
    );
  });

  it("is refused when the balance is below its price", async () => {
    const { core, bridge } = openProject(
      draftOf({ people: [person(1)], shots: longShots, depthVersion: DEPTH }, LONG_CLIP),
      {},
      { balance: 10 },
    );
    await loaded();
    await typist().click(screen.getByRole("button", { name: "生成成片" }));
    expect(await screen.findByText("积分余额不足，请充值后使用")).toBeInTheDocument();
    expect(core.saves).toEqual([]);
    expect(bridge.callsOf("submit_replacement_video")).toEqual([]);
  });

  it("an unpaused batch left by a closed page is continued at load", async () => {
    const batch = unpausedBatch(
      segmentOf(0, { id: "t-1", status: "completed" }, "t-1"),
      segmentOf(1, { id: "t-2", status: "running" }),
    );
    const { core, bridge, cloud } = openProject(
      draftOf({ people: [person(1)], shots: longShots, depthVersion: DEPTH, batch }, LONG_CLIP),
      {
        cache_replacement_segment: () => null,
        assemble_replacement_video: ({ tasks }) => ((tasks as unknown[]).filter(Boolean).length === 2 ? 480 : 240),
      },
    );
    cloud.on("GET /videos/task/t-2", { body: { id: "t-2", status: "completed" } });
    await loaded();
    await elapse(5000);
    await waitFor(() => expect(core.stored?.batch?.paused).toBe(true));
    expect(bridge.callsOf("submit_replacement_video")).toEqual([]);
    expect(bridge.callsOf("cache_replacement_segment").map((call) => call.index)).toEqual([1]);
    expect(core.stored!.task?.resultFrames).toBe(480);
  });

  it("takes a segment retried during its last assembly before it pauses", async () => {
    const batch = unpausedBatch(
      segmentOf(0, { id: "t-1", status: "running" }),
      segmentOf(1, { id: "t-2", status: "failed" }, null, "生成失败，请重试。"),
    );
    let release = () => undefined as void;
    const assembling = new Promise<void>((done) => (release = done));
    const { core, bridge, cloud } = openProject(
      draftOf({ people: [person(1)], shots: longShots, depthVersion: DEPTH, batch }, LONG_CLIP),
      {
        submit_replacement_video: () => ({ id: "t-3", status: "queued" }),
        cache_replacement_segment: () => null,
        assemble_replacement_video: async () => {
          await assembling;
          return 480;
        },
      },
    );
    cloud
      .on("GET /videos/task/t-1", { body: { id: "t-1", status: "completed" } })
      .on("GET /videos/task/t-3", { body: { id: "t-3", status: "completed" } });
    await loaded();
    await elapse(5000);
    await waitFor(() => expect(bridge.callsOf("assemble_replacement_video")).toHaveLength(1));
    await typist().click(screen.getByRole("button", { name: "重试第 2 段" }));
    release();
    await waitFor(() => expect(bridge.callsOf("submit_replacement_video")).toHaveLength(1));
    await elapse(5000);
    await waitFor(() => expect(core.stored?.batch?.paused).toBe(true));
    // The first save that pauses the batch already holds the retried segment's result.
    const paused = core.saves.find((saved) => saved.batch?.paused)!;
    expect(paused.batch!.segments.map((segment) => segment.cachedTask)).toEqual(["t-1", "t-3"]);
    expect(paused.task?.resultFrames).toBe(480);
    expect(bridge.callsOf("assemble_replacement_video").at(-1)!.tasks).toEqual(["t-1", "t-3"]);
  });
});

describe("following a segment", () => {
  const segmentDraft = (): ProjectDraft =>
    draftOf(
      {
        people: [person(1)],
        shots: longShots,
        depthVersion: DEPTH,
        batch: {
          id: "c0000000-0000-4000-8000-000000000001",
          paused: true,
          segments: [
            {
              start: 0,
              end: 240,
              request: { id: "d1", duration: 10, price: 1000 },
              task: { id: "t-1", status: "running" },
              cachedTask: null,
              error: null,
            },
          ],
        },
      },
      LONG_CLIP,
    );

  function host(answers: (() => unknown)[]) {
    let draft: ProjectDraft | null = segmentDraft();
    const sleeps: number[] = [];
    const fetches: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      fetches.push(url);
      const next = answers.shift();
      if (!next) throw new Error("no more answers");
      const answer = next();
      if (answer instanceof Error) throw answer;
      return new Response(JSON.stringify(answer), { status: 200 });
    });
    const batchHost: BatchHost = {
      projectId: "p-1",
      authSession: "",
      latest: () => draft,
      alive: () => true,
      persist: async (next) => {
        draft = next;
      },
      renderDepth: async (from) => from,
      price: () => 1000,
      reloadBalance: () => undefined,
      showRunning: () => undefined,
      setAssemblyFailed: () => undefined,
      showError: () => undefined,
      sleep: async (ms) => {
        sleeps.push(ms);
      },
    };
    return { batchHost, sleeps, fetches, draft: () => draft };
  }

  it("waits 5 s, and 5 s more per transient failure; the third in a row fails the segment", async () => {
    const { getAuthSessionId } = await import("../../ipc");
    const network = () => new TypeError("Failed to fetch");
    const { batchHost, sleeps, draft } = host([network, network, network]);
    batchHost.authSession = getAuthSessionId();
    await new BatchRun(batchHost, "c0000000-0000-4000-8000-000000000001").run(0).catch(() => undefined);
    expect(sleeps).toEqual([5000, 10000, 15000]);
    expect(draft()!.batch!.segments[0]).toMatchObject({ error: expect.any(String), cachedTask: null });
    expect(draft()!.batch!.paused).toBe(true);
  });

  it("a task read that answers polls again after 5 s and a failed task fails the segment with its error", async () => {
    const { getAuthSessionId } = await import("../../ipc");
    const { batchHost, sleeps, draft } = host([
      () => ({ id: "t-1", status: "running" }),
      () => ({ id: "t-1", status: "failed", error: "人物无法识别" }),
    ]);
    batchHost.authSession = getAuthSessionId();
    await new BatchRun(batchHost, "c0000000-0000-4000-8000-000000000001").run(0).catch(() => undefined);
    expect(sleeps).toEqual([5000, 5000]);
    expect(draft()!.batch!.segments[0]).toMatchObject({ error: "人物无法识别", cachedTask: null });
  });

  it("a page closed while a segment is followed leaves the batch running for the next visit", async () => {
    const { getAuthSessionId } = await import("../../ipc");
    const { batchHost, sleeps, draft } = host([]);
    batchHost.authSession = getAuthSessionId();
    let open = true;
    batchHost.alive = () => open;
    batchHost.sleep = async (ms) => {
      sleeps.push(ms);
      open = false;
    };
    await new BatchRun(batchHost, "c0000000-0000-4000-8000-000000000001").run(0);
    expect(sleeps).toEqual([5000]);
    expect(draft()!.batch!.paused).toBe(false);
    expect(draft()!.batch!.segments[0]).toMatchObject({ error: null, task: { status: "running" } });
  });

  it("stops at its next step once an edit removed the batch", async () => {
    const { getAuthSessionId } = await import("../../ipc");
    const { batchHost, sleeps } = host([]);
    batchHost.authSession = getAuthSessionId();
    let current: ProjectDraft | null = segmentDraft();
    batchHost.latest = () => current;
    batchHost.persist = async (next) => {
      current = next;
    };
    batchHost.sleep = async (ms) => {
      sleeps.push(ms);
      current = { ...(current as ProjectDraft), batch: undefined };
    };
    await expect(new BatchRun(batchHost, "c0000000-0000-4000-8000-000000000001").run(0)).rejects.toMatchObject({
      code: "cancelled",
    });
    expect(sleeps).toEqual([5000]);
    expect(current).not.toHaveProperty("batch.segments");
  });
});
