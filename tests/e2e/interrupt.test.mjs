// A video segment batch cut short by the end of the program: the program is killed (as a crash
// or `kill -9` would end it) while the cloud stand-in is generating the segments, then started
// again on the same data. The rows read failed with the words for an interrupted run, nothing is
// left generating, and generating them again takes up the cloud tasks already paid for: the
// credit book of the stand-in holds one charge per segment. Screenshots go to
// build/e2e/interrupt-*.png.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { location, press, pressButton, waitForText } from "./lib/driving.mjs";
import {
  buyMonthlyPlan,
  dismissToasts,
  labelled,
  pageValue,
  registerAccount,
  screenshot,
  segmentRow,
  segmentStatuses,
  splitNewScript,
  textsOf,
  useJourneyWindow,
  waitForToast,
} from "./lib/journeys.mjs";
import { waitFor } from "./lib/pages.mjs";
import { buildDir, startProgramWindow, step } from "./lib/window.mjs";

const PHONE = "13700004444";
const NAME = "灯塔";
// Two paragraphs: the stand-in's writer makes an act of each, so the batch has two segments.
const SCRIPT = ["傍晚，灯塔亮起第一束光。守塔人爬上旋转楼梯。", "夜里起了雾，渔船循着灯光回港。码头上的人挥手迎接。"];
const INTERRUPTED = "生成过程中程序已关闭，请重新生成本段视频";

let window;
let projectPage;

async function waitForStatuses(what, expected, timeoutMs) {
  let seen = null;
  await waitFor(
    what,
    async () => JSON.stringify((seen = await segmentStatuses())) === JSON.stringify(expected),
    timeoutMs,
  ).catch((error) => {
    throw new Error(`${error.message}; the rows show ${JSON.stringify(seen)}`);
  });
}

async function openVideoTab() {
  await press(`//button[@role="tab" and normalize-space()="视频分段"]`, "the video tab");
  await waitForText(".video-tab .card-title", "视频分段（2）");
}

// The stand-in's credit book of the one account the journey made.
function creditEntries() {
  const book = JSON.parse(readFileSync(join(window.cloudData, "billing.json"), "utf8"));
  const [entries] = Object.values(book.credits);
  return entries;
}

before(async () => {
  window = await startProgramWindow({ program: join(buildDir, "kivoland") });
  useJourneyWindow(window);
});

after(async () => {
  await window?.stop();
});

describe("a segment batch when the program is killed in its middle", () => {
  it("starts generating the segments of a split script", () =>
    step(window, "interrupt-start", async () => {
      await registerAccount(PHONE, "守塔人", "漫剧创作");
      await buyMonthlyPlan();
      await splitNewScript(NAME, SCRIPT, 4);
      projectPage = await location();
      await openVideoTab();
      await pressButton("批量生成");
      // The stand-in moves a task on at each poll: both are followed in the cloud once both rows
      // read 云端生成中, and the next poll is half a minute away.
      await waitForStatuses("both segments generating in the cloud", ["云端生成中", "云端生成中"], 60000);
      await screenshot("interrupt-01-generating", segmentRow(1));
      assert.equal(creditEntries().filter((entry) => entry.kind === "video_charge").length, 2);
    }));

  it("reads the segments failed with the words for an interrupted run after the kill", () =>
    step(window, "interrupt-reopened", async () => {
      await window.killAndReopen();
      useJourneyWindow(window);
      await window.session.navigate(`kivo://localhost${projectPage}`);
      await waitFor("the reopened project", async () => (await textsOf("#workspace-project-name"))[0] === NAME);
      await openVideoTab();
      await waitForStatuses("both segments failed", ["失败", "失败"]);
      assert.deepEqual(await textsOf(".segment-error"), [INTERRUPTED, INTERRUPTED]);
      // Nothing offers the rewrite of a refused act, and nothing still waits on the cloud.
      assert.deepEqual(await textsOf(".segment-rewrite"), []);
      assert.deepEqual(await textsOf(".segment-placeholder > p:first-of-type"), ["生成失败", "生成失败"]);
      assert.deepEqual(await textsOf(".batch-panel-title"), []);
      const enabled = await pageValue(`return [...document.querySelectorAll(".segment-actions button, .video-tab .ws-section-head button")].map((b) => b.textContent.trim() + (b.disabled ? " (disabled)" : ""))`);
      assert.deepEqual(enabled.filter((label) => label.endsWith("(disabled)")), [], JSON.stringify(enabled));
      await screenshot("interrupt-02-reopened", segmentRow(1));
    }));

  it("generates one segment again, then the rest by the batch, paying each task once", () =>
    step(window, "interrupt-retried", async () => {
      await press(labelled("重新生成第 1 段视频", "button"), "the regenerate button of segment 1");
      await waitForToast("the regenerated segment", (text) => text === "第 1 段视频生成完成。", 180000);
      await waitForStatuses("segment 1 done", ["已完成", "失败"]);
      assert.deepEqual(await textsOf(".segment-error"), [INTERRUPTED]);
      await screenshot("interrupt-03-one-again", segmentRow(1));
      await dismissToasts();

      await pressButton("批量生成");
      await waitForStatuses("every segment done", ["已完成", "已完成"], 180000);
      await waitForText(".batch-panel-title", "分段完成 2/2");
      assert.deepEqual(await textsOf(".segment-error"), []);
      await screenshot("interrupt-04-all-done", segmentRow(2));

      const entries = creditEntries();
      assert.equal(entries.filter((entry) => entry.kind === "video_charge").length, 2, JSON.stringify(entries));
      assert.deepEqual(entries.filter((entry) => entry.kind === "refund"), []);
    }));
});
