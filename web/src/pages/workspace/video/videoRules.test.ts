import { describe, expect, it } from "vitest";
import { VIDEO_GENERATION_FAILURE, INSUFFICIENT_BALANCE_MESSAGE } from "../../../ipc";
import type { VideoSegmentOut } from "../../../ipc/commands";
import { job, shot } from "../testFixtures";
import { filmDurationText, filmProgress, partialJoinQuestion } from "./filmRules";
import {
  jobEndToast,
  mergedAnswer,
  progressPanel,
  resultErrors,
  startedJob,
  startRefused,
  withFollowedJob,
  type SegmentJob,
} from "./segmentJobs";
import {
  entryHeading,
  errorNotice,
  INTERRUPTED_SEGMENT,
  placeholderOf,
  planVideoSegments,
  statusLabel,
  type SegmentEntry,
} from "./segmentPlan";
import { parseVideoParams, priceLine } from "./videoParams";

const MODERATION = "OutputVideoSensitiveContentDetected: 生成的视频可能包含敏感信息";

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

function tracked(fields: Partial<SegmentJob> & { id: string }): SegmentJob {
  return { status: "running", total: 1, done: 0, failed: 0, results: {}, error: null, groupIndex: null, ...fields };
}

describe("the stored model and resolution", () => {
  it.each([
    ["nothing stored", null, "mini", "720p"],
    ["unreadable", "{model", "mini", "720p"],
    ["a resolution of the other model", '{"model":"standard","resolution":"720p"}', "standard", "1080p"],
    ["an unknown model", '{"model":"pro"}', "mini", "720p"],
    ["both known", '{"model":"standard","resolution":"4K"}', "standard", "4K"],
    ["not an object", "42", "mini", "720p"],
  ])("%s", (_name, text, model, resolution) => {
    expect(parseVideoParams(text)).toEqual({ model, resolution });
  });

  it("names the price of the chosen resolution when the account knows it", () => {
    const pricing = { video_segment_seconds: 10, video_per_segment_fen: { "720p": 150 } };
    expect(priceLine(pricing, "720p")).toBe("按量计费：当前所选画质 150 积分/段（每段 10 秒），生成失败自动退回积分。");
    expect(priceLine({ video_per_segment_fen: { "720p": 150 } }, "720p")).toContain("（每段 15 秒）");
    expect(priceLine(pricing, "4K")).toBe("按量计费：每段按所选分辨率计价，生成失败自动退回积分；登录后可见具体单价。");
  });
});

describe("the segment plan", () => {
  const act = (id: string, index: number, actIndex: number, title: string | null = null) =>
    shot({ id, index, act_index: actIndex, act_title: title });

  it("cuts an act of seven shots into five and two, the second titled as continued", () => {
    const shots = Array.from({ length: 7 }, (_, i) => act(`a${i}`, i, 0, i === 0 ? "第1幕：相遇" : null));
    const entries = planVideoSegments(shots, []);
    expect(entries.map((e) => [e.index, e.seq, e.title, e.shots.length])).toEqual([
      [0, 1, "相遇", 5],
      [1, 1, "相遇（续）", 2],
    ]);
  });

  it("plans shots without acts in fives, in list order", () => {
    const shots = Array.from({ length: 6 }, (_, i) => shot({ id: `l${i}`, index: i }));
    expect(planVideoSegments(shots, []).map((e) => [e.isAct, e.seq, e.title, e.shots.map((s) => s.id)])).toEqual([
      [false, 0, "", ["l0", "l1", "l2", "l3", "l4"]],
      [false, 0, "", ["l5"]],
    ]);
  });

  it("puts acts first, ordered by their first shot, then the shots without act", () => {
    const shots = [
      shot({ id: "x", index: 0 }),
      act("b1", 1, 7, "  "),
      act("a1", 2, 3, " 第 二 幕 — 雨夜 "),
      act("b2", 3, 7, "第十幕:终章"),
      shot({ id: "y", index: 4 }),
    ];
    const entries = planVideoSegments(shots, [
      segment({ group_index: 1, status: "done" }),
      segment({ group_index: 2 }),
    ]);
    expect(entries.map((e) => [e.index, e.seq, e.title, e.shots.map((s) => s.id), e.segment?.status])).toEqual([
      [0, 1, "终章", ["b1", "b2"], undefined],
      [1, 2, "雨夜", ["a1"], "done"],
      [2, 0, "", ["x", "y"], "idle"],
    ]);
  });

  it("continues an act without a title as （续）", () => {
    const entries = planVideoSegments(
      Array.from({ length: 6 }, (_, i) => act(`a${i}`, i, 0)),
      [],
    );
    expect(entries.map((e) => e.title)).toEqual(["", "（续）"]);
    expect(entryHeading(entries[0])).toEqual({ title: "第 1 幕", detail: "第 1 段 · 镜头 1–5" });
    expect(entryHeading(entries[1])).toEqual({ title: "第 1 幕 · （续）", detail: "第 2 段 · 镜头 6" });
  });

  it("heads a plain entry with its shot range", () => {
    const [entry] = planVideoSegments([shot({ id: "a", index: 0 }), shot({ id: "b", index: 1 })], []);
    expect(entryHeading(entry)).toEqual({ title: "第 1 段 · 分镜 1–2", detail: null });
  });
});

describe("what a segment row shows", () => {
  const entryWith = (fields: Partial<VideoSegmentOut> | null): SegmentEntry => ({
    index: 0,
    isAct: true,
    seq: 1,
    title: "",
    shots: [shot({ id: "a" })],
    segment: fields ? segment({ group_index: 0, ...fields }) : null,
  });

  it.each([
    ["done", "已完成", "check"],
    ["processing", "云端生成中", "spinner"],
    ["queued", "排队等待生成", undefined],
    ["pending", "等待提交", undefined],
    ["failed", "失败", "warning"],
    ["idle", "待生成", undefined],
  ])("the status %s is labelled %s", (status, text, icon) => {
    expect(statusLabel(status)).toEqual(icon ? { text, icon } : { text });
  });

  it("a stale segment has no label and waits as 待生成", () => {
    expect(statusLabel("stale")).toBeNull();
    expect(placeholderOf(entryWith({ status: "stale" }), 15)).toEqual({
      icon: "film",
      text: "待生成",
      detail: "1 个镜头 · 15 秒 · 含音频",
    });
  });

  it.each([
    [
      "a moderation refusal offers the rewrite",
      { status: "failed", error: MODERATION },
      undefined,
      VIDEO_GENERATION_FAILURE,
      true,
    ],
    [
      "any other failure shows the one sentence",
      { status: "failed", error: "视频生成超时" },
      undefined,
      VIDEO_GENERATION_FAILURE,
      false,
    ],
    ["a failure without words still shows it", { status: "failed" }, undefined, VIDEO_GENERATION_FAILURE, false],
    [
      "a balance failure says so",
      { status: "failed", error: "积分余额不足" },
      undefined,
      INSUFFICIENT_BALANCE_MESSAGE,
      false,
    ],
    [
      "a segment an earlier run of the program left unfinished says so, not that it was refused",
      { status: "failed", error: INTERRUPTED_SEGMENT },
      undefined,
      INTERRUPTED_SEGMENT,
      false,
    ],
    [
      "a done segment whose regeneration failed keeps its video",
      { status: "done", error: MODERATION },
      undefined,
      VIDEO_GENERATION_FAILURE,
      true,
    ],
    [
      "a job's fresh report wins over the record",
      { status: "failed", error: "视频生成超时" },
      MODERATION,
      VIDEO_GENERATION_FAILURE,
      true,
    ],
  ])("%s", (_name, fields, local, text, offersRewrite) => {
    const kept = (fields as { status: string }).status === "done";
    expect(errorNotice(entryWith(fields), local)).toEqual({ text, kept, offersRewrite });
  });

  it.each([
    ["a done segment without error", { status: "done" }],
    ["a segment still processing", { status: "processing", error: MODERATION }],
    ["no record yet", null],
  ])("%s shows no error", (_name, fields) => {
    expect(errorNotice(entryWith(fields), undefined)).toBeNull();
  });
});

describe("following video jobs", () => {
  it("keeps ended jobs of other segments while one runs, and starts afresh once none runs", () => {
    const known = new Map([
      ["a", tracked({ id: "a", status: "done", groupIndex: 0 })],
      ["b", tracked({ id: "b", status: "running", groupIndex: 1 })],
      ["c", tracked({ id: "c", status: "failed", groupIndex: 2 })],
    ]);
    expect([...withFollowedJob(known, tracked({ id: "d", groupIndex: 2 })).keys()]).toEqual(["a", "b", "d"]);
    const ended = new Map([["a", tracked({ id: "a", status: "done", groupIndex: 0 })]]);
    expect([...withFollowedJob(ended, tracked({ id: "e", groupIndex: 1 })).keys()]).toEqual(["e"]);
  });

  it("merges an answer keeping the known group index when the answer has none", () => {
    const answer = job({ id: "a", type: "video_generate", status: "done", total: 1, done: 1 });
    expect(mergedAnswer(tracked({ id: "a", groupIndex: 3 }), answer).groupIndex).toBe(3);
    expect(mergedAnswer(tracked({ id: "a", groupIndex: 3 }), { ...answer, group_index: 4 }).groupIndex).toBe(4);
    expect(mergedAnswer(undefined, answer).groupIndex).toBeNull();
  });

  it("reads segment errors from the results by index", () => {
    const errors = resultErrors({
      "0": { status: "ok" },
      "2": { status: "error", error: MODERATION },
      x: { status: "error", error: "?" },
    });
    expect([...errors]).toEqual([
      [0, null],
      [2, MODERATION],
    ]);
  });

  it.each([
    [
      "a failed job",
      tracked({ id: "j", status: "failed", error: "积分余额不足" }),
      "error",
      INSUFFICIENT_BALANCE_MESSAGE,
    ],
    [
      "a batch with a refused segment",
      tracked({ id: "j", status: "done", failed: 1, results: { "1": { status: "error", error: MODERATION } } }),
      "error",
      VIDEO_GENERATION_FAILURE,
    ],
    [
      "a batch that reused everything",
      tracked({ id: "j", status: "done", total: 2, done: 2 }),
      "info",
      "全部分段复用已有结果，未重新生成；如需重制，请在对应分段点击「重新生成」。",
    ],
    [
      "one segment",
      tracked({ id: "j", status: "done", done: 1, groupIndex: 2, results: { "2": { status: "ok" } } }),
      "success",
      "第 3 段视频生成完成。",
    ],
    [
      "a batch",
      tracked({ id: "j", status: "done", done: 2, results: { "0": { status: "ok" }, "1": { status: "ok" } } }),
      "success",
      "本次视频分段生成完成，可前往「合并导出」。",
    ],
  ])("the end of %s", (_name, ended, type, message) => {
    expect(jobEndToast(ended)).toEqual({ type, message });
  });

  it.each([
    ["a segment while nothing runs", 1, {}, false],
    ["a batch while nothing runs", "batch", {}, false],
    ["anything while the tab leaves", 1, { leaving: true }, true],
    ["anything during a download", "batch", { downloading: true }, true],
    ["a segment while a batch starts", 1, { pending: ["batch"] }, true],
    ["a segment while a batch is polled", 1, { polled: [null] }, true],
    ["the same segment twice", 1, { pending: [1] }, true],
    ["a segment whose job is polled", 1, { polled: [1] }, true],
    ["another segment beside one", 2, { pending: [1], polled: [3] }, false],
    ["a batch beside any start", "batch", { pending: [1] }, true],
    ["a batch beside any polled job", "batch", { polled: [4] }, true],
  ] as const)("starting %s: refused %s", (_name, target, state, refused) => {
    const full = {
      leaving: false,
      downloading: false,
      pending: new Set<number | "batch">(),
      polled: [] as (number | null)[],
      ...state,
    };
    expect(startRefused(target, { ...full, pending: new Set(full.pending) })).toBe(refused);
  });
});

describe("the overall progress panel", () => {
  const panelOf = (jobs: SegmentJob[], waiting: number[] = [], batchStarting = false) =>
    progressPanel({ known: new Map(jobs.map((j) => [j.id, j])), waitingSingles: new Set(waiting), batchStarting });

  it("is hidden with nothing known or waiting", () => {
    expect(panelOf([])).toBeNull();
  });

  it.each([
    [
      "a batch being started",
      [],
      [],
      true,
      { status: "running", title: "分段生成中 0/1", subtitle: "视频生成中，请勿退出App", percent: 0 },
    ],
    [
      "a running batch",
      [tracked({ id: "b", total: 4, done: 1, failed: 1 })],
      [],
      false,
      { status: "running", title: "分段生成中 1/4 · 失败 1", percent: 50 },
    ],
    [
      "a running segment with a second one starting",
      [tracked({ id: "s", total: 1, groupIndex: 0 })],
      [2],
      false,
      { status: "running", title: "分段生成中 0/2", percent: 0 },
    ],
    [
      "an ended job while another start waits: only the start counts",
      [tracked({ id: "s", status: "done", total: 1, done: 1, groupIndex: 0 })],
      [2],
      false,
      { status: "running", title: "分段生成中 0/1" },
    ],
    [
      "everything ended",
      [tracked({ id: "b", status: "done", total: 3, done: 2, failed: 1 })],
      [],
      false,
      {
        status: "done",
        title: "分段完成 2/3 · 失败 1",
        subtitle: "本次生成已结束，已完成分段可前往「合并导出」",
        percent: 100,
      },
    ],
    [
      "a job that failed without any segment",
      [tracked({ id: "b", status: "failed", total: 2, failed: 2, error: "积分余额不足" })],
      [],
      false,
      { status: "failed", title: "任务失败", subtitle: INSUFFICIENT_BALANCE_MESSAGE, percent: 100 },
    ],
    [
      "a job of total 0",
      [tracked({ id: "b", status: "failed", total: 0 })],
      [],
      false,
      { status: "failed", percent: 0 },
    ],
  ])("%s", (_name, jobs, waiting, batchStarting, expected) => {
    expect(panelOf(jobs, waiting, batchStarting)).toMatchObject(expected);
  });

  it("a started job begins with its total and nothing done", () => {
    expect(startedJob("j", 3, null)).toEqual(tracked({ id: "j", total: 3 }));
  });
});

describe("joining the film", () => {
  const four = (unfinished: number[]) =>
    [0, 1, 2, 3].map((i) =>
      segment({
        group_index: i,
        ...(unfinished.includes(i) ? { status: "failed" } : { status: "done", storage_key: `${i}.mp4` }),
      }),
    );

  it("asks before skipping segments 2 and 4 of 4", () => {
    const question = partialJoinQuestion(four([3, 1]), true);
    expect(question).toEqual({
      title: "部分分段未完成，仍要合并？",
      message:
        "当前共 4 段视频，第 2、4 段生成失败或尚未完成。继续后将跳过这 2 段，按原顺序合并已完成的 2 段视频，成片内容将不完整。重新合并会替换当前成片。",
      confirmText: "仅合并已完成分段",
      cancelText: "取消",
    });
  });

  it("asks nothing when all are finished; a key of blanks is not finished", () => {
    expect(partialJoinQuestion(four([]), false)).toBeNull();
    expect(
      partialJoinQuestion([segment({ group_index: 0, status: "done", storage_key: "  " })], false)?.message,
    ).toContain("第 1 段");
  });

  it.each([
    ["no segments", [], { headline: "尚未生成分段", hint: null, allReady: false }],
    [
      "none ready",
      [segment({ group_index: 0, status: "failed" })],
      { headline: "0 / 1 段已完成", hint: "请到「视频分段」生成视频，至少一段成功后即可合并导出。" },
    ],
    [
      "some ready",
      four([1]),
      { headline: "3 / 4 段已完成", hint: "可合并已完成的视频；失败或未完成的分段将在确认后跳过。", allReady: false },
    ],
    [
      "all ready",
      four([]),
      { headline: "4 / 4 段已完成", hint: "全部分段就绪，可合并为一个成片视频。", allReady: true },
    ],
  ])("the progress card with %s", (_name, segments, expected) => {
    expect(filmProgress(segments)).toMatchObject(expected);
  });

  it.each([
    [75, "约 1 分 15 秒"],
    [59.6, "约 60 秒"],
    [15, "约 15 秒"],
    [0, "约 0 秒"],
  ])("a film of %s seconds is about %s", (seconds, text) => {
    expect(filmDurationText(seconds)).toBe(text);
  });
});
