import { describe, expect, it } from "vitest";
import { job } from "../testFixtures";
import { resumedRewrite, rewriteAfterPoll, rewriteBusy, rewriteNoticeShown, type RewriteState } from "./actRewrite";

const running: RewriteState = {
  projectId: "p",
  requestId: "r",
  jobId: "r",
  status: "running",
  groupIndex: 1,
  shotIds: ["a"],
  label: "第 2 幕",
};

describe("act rewrite state", () => {
  it("resumes the first rewrite job listed", () => {
    const jobs = [
      job({ id: "s", type: "split" }),
      job({ id: "w1", type: "video_rewrite", group_index: 2, target_shot_ids: ["x", "y"] }),
      job({ id: "w2", type: "video_rewrite" }),
    ];
    expect(resumedRewrite("p", jobs)).toEqual({
      projectId: "p",
      requestId: "w1",
      jobId: "w1",
      status: "running",
      groupIndex: 2,
      shotIds: ["x", "y"],
      label: "本幕",
    });
    expect(resumedRewrite("p", [job({ id: "w", type: "video_rewrite" })])).toMatchObject({
      groupIndex: 0,
      shotIds: [],
    });
    expect(resumedRewrite("p", [job({ id: "s", type: "split" })])).toBeNull();
  });

  it.each([
    [
      "still running refreshes the shots",
      { status: "running", target_shot_ids: ["b"] },
      { status: "running", shotIds: ["b"] },
    ],
    ["still running without shots keeps them", { status: "running" }, { status: "running", shotIds: ["a"] }],
    [
      "done takes the shots",
      { status: "done", target_shot_ids: ["c"] },
      { status: "done", shotIds: ["c"], error: undefined },
    ],
    [
      "failed takes the error",
      { status: "failed", error: "改写失败" },
      { status: "failed", shotIds: ["a"], error: "改写失败" },
    ],
  ])("%s", (_name, fields, expected) => {
    expect(rewriteAfterPoll(running, job({ id: "r", ...fields }))).toMatchObject(expected);
  });

  it("is busy while starting or running and shows its notice once per request", () => {
    expect(
      [null, { ...running, status: "starting" as const }, running, { ...running, status: "done" as const }].map((s) =>
        rewriteBusy(s),
      ),
    ).toEqual([false, true, true, false]);
    const done = { ...running, status: "done" as const };
    expect(rewriteNoticeShown(done, null)).toBe(true);
    expect(rewriteNoticeShown(done, "r")).toBe(false);
    expect(rewriteNoticeShown(running, null)).toBe(false);
  });
});
