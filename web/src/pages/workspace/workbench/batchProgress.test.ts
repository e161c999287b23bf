import { describe, expect, it } from "vitest";
import { job } from "../testFixtures";
import { batchPanel, priceLine, withoutResult } from "./batchProgress";

describe("batch progress panel", () => {
  it.each([
    ["running", { status: "running", total: 4, done: 1 }, "spinner", "生成中 1/4", "批量生图任务进行中，请稍候", 25],
    [
      "accepted but not begun",
      { status: "pending", total: 1 },
      "spinner",
      "生成中 0/1",
      "批量生图任务进行中，请稍候",
      0,
    ],
    [
      "running with failures",
      { status: "running", total: 3, done: 1, failed: 1 },
      "spinner",
      "生成中 1/3 · 失败 1",
      "批量生图任务进行中，请稍候",
      33,
    ],
    ["done", { status: "done", total: 3, done: 3 }, "check", "已完成 3/3", "批量生图任务已全部完成", 100],
    [
      "done with failures",
      { status: "done", total: 3, done: 2, failed: 1 },
      "check",
      "已完成 2/3 · 失败 1",
      "批量生图任务部分失败，具体原因见下方分镜",
      67,
    ],
    [
      "failed",
      { status: "failed", total: 2, failed: 2 },
      "sparkles",
      "失败 2",
      "批量生图任务部分失败，具体原因见下方分镜",
      0,
    ],
    [
      "failed as a whole",
      { status: "failed", error: "图片请求失败: HTTP 500: 画风不存在" },
      "sparkles",
      "失败 0",
      "画风不存在",
      0,
    ],
  ])("%s", (_name, fields, icon, title, subtitle, percent) => {
    const panel = batchPanel(job({ id: "j", type: "batch_generate", ...fields }));
    expect(panel).toMatchObject({ icon, title, subtitle, percent });
  });

  it.each(["running", "done", "failed"])("a job of total 0 shows 0%% and an empty bar when %s", (status) => {
    expect(batchPanel(job({ id: "j", status, total: 0 }))).toMatchObject({ percent: 0, fill: 0 });
  });

  it("names the price when it is known", () => {
    expect(priceLine(undefined)).toBe("登录后由平台生图");
    expect(priceLine(10)).toBe("登录后由平台生图（10 积分/张，按张扣费，失败自动退回）。");
  });

  it("a new image of a shot clears that shot's batch error only", () => {
    const followed = job({
      id: "j",
      results: { a: { status: "error", error: "x" }, b: { status: "error", error: "y" } },
    });
    expect(withoutResult(followed, "a").results).toEqual({ b: { status: "error", error: "y" } });
    expect(withoutResult(followed, "c")).toBe(followed);
  });
});
