// Video replacement in the real window, by clicks, drags and typing, against the cloud stand-in
// the pages were built for: a 20 s clip with a moving figure and sound marked on two frames, one
// person from a photo and one saved character, the depth preview rendered by the local model, the
// result generated, fetched and exported; then a 40 s clip generated segment by segment, cached
// and assembled. Screenshots of every step go to build/e2e/replacement-*.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fill, pointerDrag, press, pressButton, pressLink, resizeWindow, waitForLocation, xpathLiteral } from "./lib/driving.mjs";
import {
  button,
  chooseFirstStyle,
  dialogAnswers,
  dialogScreenshot,
  dismissToasts,
  labelled,
  newProject,
  pageValue,
  registerAccount,
  screenshot,
  textsOf,
  startJourneyWindow,
  waitForToast,
  buyMonthlyPlan,
} from "./lib/journeys.mjs";
import { waitFor } from "./lib/pages.mjs";
import { step } from "./lib/window.mjs";

const PHONE = "13700005555";
const CHARACTER = { name: "林岚", appearance: "二十岁女生，短发，深蓝色外套" };
const SHIFT = "\uE008";
const ARROW_RIGHT = "\uE014";
const RELEASE = "\uE000";
const STAGE = `//div[contains(@class, "marker-stage")]`;
const SLIDER = `//input[@aria-label="选择视频画面"]`;
const WIDTH = 640;
const HEIGHT = 360;

// The figure: a block 80 × 200 px whose left edge starts at 40 px and moves right at `speed` px/s.
const figureAt = (speed, seconds) => {
  const left = 40 + speed * seconds;
  return [left / WIDTH, 100 / HEIGHT, (left + 80) / WIDTH, 300 / HEIGHT];
};

const SHORT = { name: "海边换人", file: "海边.mp4", seconds: 20, speed: 20, frames: [0, 10] };
const LONG = { name: "长镜头换人", file: "长镜头.mp4", seconds: 40, speed: 10, frames: [0, 30] };

let window;
let work;

// The window answers its dialogs in order from one list per kind over the whole run.
const answers = { pick_files: [], pick_folder: [] };
function answerNext(kind, answer) {
  answers[kind].push(answer);
  dialogAnswers(answers);
}

function makeClip({ file, seconds, speed }) {
  const path = join(work, file);
  // prettier-ignore
  execFileSync("ffmpeg", [
    "-v", "error", "-y",
    "-f", "lavfi", "-i", `color=c=0x2f4f6f:s=${WIDTH}x${HEIGHT}:r=24:d=${seconds}`,
    "-f", "lavfi", "-i", `color=c=0xe8b070:s=80x200:r=24:d=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=44100:duration=${seconds}`,
    "-filter_complex", `[0][1]overlay=x='40+t*${speed}':y=100:shortest=1[v]`,
    "-map", "[v]", "-map", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path,
  ]);
  return path;
}

function facts(file) {
  const probed = JSON.parse(
    execFileSync("ffprobe", ["-v", "error", "-show_entries", "format=duration:stream=codec_type,duration", "-of", "json", file], { encoding: "utf8" }),
  );
  return {
    duration: Number(probed.format.duration),
    kinds: probed.streams.map((stream) => stream.codec_type).sort(),
  };
}

// The boxes the editor shows on the current frame, as fractions of the picture.
function shownBoxes() {
  return pageValue(
    `return [...document.querySelectorAll(".marker-stage .marker-box:not(.is-drawing)")].map((box) => {
       const s = box.style;
       const [left, top, width, height] = [s.left, s.top, s.width, s.height].map((v) => parseFloat(v) / 100);
       return [left, top, left + width, top + height];
     });`,
  );
}

function assertNear(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: ${JSON.stringify(actual)}`);
  actual.forEach((value, i) => assert.ok(Math.abs(value - expected[i]) < 0.02, `${what}: ${JSON.stringify(actual)} against ${JSON.stringify(expected)}`));
}

// Moves the editor to whole seconds with Shift and the right arrow on its slider, and waits for
// the frame's picture.
async function goToSecond(seconds) {
  if (seconds > 0) {
    const slider = await window.session.findByXPath(SLIDER);
    await window.session.type(slider, SHIFT + ARROW_RIGHT.repeat(seconds) + RELEASE);
  }
  await frameShown(seconds);
}

async function frameShown(seconds) {
  const time = `${seconds.toFixed(1)} 秒`;
  await waitFor(`the frame at ${time}`, () =>
    pageValue(`const img = document.querySelector(".marker-picture"); return Boolean(img && img.alt.endsWith(arguments[0]) && img.complete && img.naturalWidth > 0);`, [time]),
  );
}

// Draws a box around the figure on the frame at `seconds`, a little larger than the figure.
async function markFigure(clip, seconds, shot) {
  await goToSecond(seconds);
  const [left, top, right, bottom] = figureAt(clip.speed, seconds);
  const drawn = [left - 0.01, top - 0.02, right + 0.01, bottom + 0.02];
  await pointerDrag(STAGE, [drawn[0], drawn[1]], [drawn[2], drawn[3]]);
  await waitFor(`the box at ${seconds} s`, async () => (await shownBoxes()).length === 1);
  assertNear((await shownBoxes())[0], drawn, `the box at ${seconds} s`);
  await waitFor("the marks saved", async () => (await textsOf(".repl-banner")).length === 0 && (await textsOf(".marker-frames button")).length > 0);
  await screenshot(shot, `//section[@aria-labelledby="repl-source-title"]`);
}

async function importClip(clip, shot) {
  await pressLink("项目");
  await waitFor("the projects page", async () => (await pageValue("return location.pathname")) === "/projects");
  await newProject("视频换人", clip.name, "/projects/video-replacement?id=");
  await waitFor("the empty project", async () => (await textsOf(".repl-empty p")).length === 1);
  await screenshot(`${shot}-empty`);
  answerNext("pick_files", [clip.path]);
  await pressButton("选择视频");
  await waitFor("the imported clip", async () => (await textsOf(".repl-card-head .repl-muted"))[0] === `${clip.file} · ${clip.seconds.toFixed(1)} 秒`, 60000);
  await goToSecond(0);
  await screenshot(`${shot}-imported`);
}

async function addPeople(shot) {
  answerNext("pick_files", [join(work, "人物.png")]);
  await pressButton("上传图片");
  await waitFor("the uploaded person", async () => (await textsOf(".repl-person-name")).length === 1, 60000);
  await pressButton("从角色库选择");
  const entry = `//*[@role="dialog"]//button[contains(@class, "repl-library-item") and .//span[normalize-space()=${xpathLiteral(CHARACTER.name)}]]`;
  await press(entry, `the library entry ${CHARACTER.name}`);
  await dialogScreenshot(`${shot}-library`);
  await pressButton("添加 1 个角色");
  await waitFor("both people", async () => (await textsOf(".repl-person-name")).length === 2, 60000);
  assert.equal((await textsOf(".repl-person-name"))[1], CHARACTER.name);
  await screenshot(`${shot}-people`, `//section[@id="replacement-person"]`);
}

before(async () => {
  ({ window, work } = await startJourneyWindow("films"));
  SHORT.path = makeClip(SHORT);
  LONG.path = makeClip(LONG);
  execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0xc08060:s=400x600", "-frames:v", "1", join(work, "人物.png")]);
});

after(async () => {
  await window?.stop();
});

describe("replacing the figure of a 20 s clip", () => {
  it("buys credits and saves a character in the library", () =>
    step(window, "replacement-setup", async () => {
      await registerAccount(PHONE, "换人导演", "视频换人");
      await buyMonthlyPlan();
      await pressLink("角色库");
      await waitForLocation("/characters");
      await fill("new-person-name", CHARACTER.name);
      await fill("new-person-appearance", CHARACTER.appearance);
      await chooseFirstStyle(".library-create");
      await pressButton("创建");
      const card = labelled(CHARACTER.name, "article");
      await press(`${card}${button("保存")}`, "the character's save button", 60000);
      await waitFor("the saved character", () =>
        pageValue(`return Boolean(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.querySelector(".library-card-line"))`, [card]),
      );
      await screenshot("replacement-01-character");
      await dismissToasts();
    }));

  it("imports the clip into a new replacement project", () =>
    step(window, "replacement-import", async () => {
      await importClip(SHORT, "replacement-02");
      assert.deepEqual(await textsOf(".marker-shots button"), ["镜头 1"]);
    }));

  it("marks the figure on two frames by mouse drags", () =>
    step(window, "replacement-mark", async () => {
      await markFigure(SHORT, SHORT.frames[0], "replacement-03-marked-first");
      await markFigure(SHORT, SHORT.frames[1], "replacement-04-marked-second");
      assert.deepEqual(await textsOf(".marker-frames button"), ["0.0 秒", "10.0 秒"]);
      assert.deepEqual(await textsOf(".repl-views .repl-muted"), ["已标记 1/1 镜"]);
    }));

  it("shows the boxes where they were drawn at every width the page lays out", () =>
    step(window, "replacement-sizes", async () => {
      for (const [width, height, shot] of [
        [1280, 800, "replacement-05-wide"],
        [800, 600, "replacement-06-narrow"],
      ]) {
        await resizeWindow(width, height);
        for (const seconds of SHORT.frames) {
          await press(`//div[@class="marker-frames"]${button(`${seconds.toFixed(1)} 秒`)}`, `the marked frame at ${seconds} s`);
          await waitFor(`the box at ${seconds} s`, async () => (await shownBoxes()).length === 1);
          const [left, top, right, bottom] = figureAt(SHORT.speed, seconds);
          assertNear((await shownBoxes())[0], [left - 0.01, top - 0.02, right + 0.01, bottom + 0.02], `the box at ${seconds} s, ${width} px`);
          await frameShown(seconds);
          await screenshot(`${shot}-${seconds}s`, `//section[@aria-labelledby="repl-source-title"]`);
        }
      }
    }));

  it("adds one person from a photo and one saved character", () =>
    step(window, "replacement-people", async () => {
      await addPeople("replacement-07");
    }));

  it("renders the depth preview with its progress", () =>
    step(window, "replacement-depth", async () => {
      await pressButton("生成灰度预览");
      // The bar moves once the model is loaded and follows the figure frame by frame.
      const seen = new Set();
      const moving = async () => {
        const [text] = await textsOf(".repl-progress span");
        if (text) seen.add(text);
        const match = /^(正在.+) · (\d+)\/480 帧$/.exec(text ?? "");
        return match && match[1] !== "正在加载本地模型" && Number(match[2]) > 0;
      };
      await waitFor("the progress moving", moving, 120000);
      await screenshot("replacement-08-depth-progress", `//div[@class="repl-depth"]`);
      await waitFor("the depth preview", async () => (await moving(), (await textsOf(`[aria-pressed="true"]`)).includes("灰度预览")), 120000);
      assert.ok([...seen].some((text) => text.startsWith("正在加载本地模型")), JSON.stringify([...seen]));
      await waitFor("the preview playing", () =>
        pageValue(`const v = document.querySelector('video[aria-label="灰度参考视频"]'); return Boolean(v && v.readyState >= 1 && v.duration > 19);`),
      );
      await screenshot("replacement-09-depth");
    }));

  it("submits, gets the result and exports it; the film plays with the reference's sound", () =>
    step(window, "replacement-result", async () => {
      await waitFor("the price", async () => (await textsOf(".repl-price strong"))[0] === "400");
      await pressButton("生成成片");
      await waitFor("the running task", async () => (await textsOf(".repl-task")).length === 1, 120000);
      await screenshot("replacement-10-generating", `//section[@aria-labelledby="repl-settings-title"]`);
      await waitFor("the result", async () => (await textsOf(".repl-task.is-done")).length === 1, 120000);
      await waitFor("the batch ended", async () => (await textsOf(".repl-generation > button"))[0] === "生成成片", 60000);
      assert.deepEqual(await textsOf(".repl-duration strong"), ["20.0 秒"]);
      assert.deepEqual(await textsOf(".repl-segments > p"), []);
      await press(`//div[@aria-label="视频视图"]${button("成片预览")}`, "the result view");
      await waitFor("the result playing", () =>
        pageValue(`const v = document.querySelector('video[aria-label="换人成片"]'); return Boolean(v && v.readyState >= 1 && v.duration > 19);`),
      );
      await screenshot("replacement-11-result");
      answerNext("pick_folder", join(work, "films"));
      await pressButton("导出成片");
      await waitForToast("the exported film", (text) => text === "换人成片已导出", 60000);
      await screenshot("replacement-12-exported");
      await dismissToasts();
      const [film] = readdirSync(join(work, "films"));
      const exported = facts(join(work, "films", film));
      const reference = facts(SHORT.path);
      assert.deepEqual(exported.kinds, ["audio", "video"]);
      assert.ok(Math.abs(exported.duration - reference.duration) < 0.2, `film ${exported.duration} s, reference ${reference.duration} s`);
      execFileSync("ffmpeg", ["-v", "error", "-xerror", "-i", join(work, "films", film), "-f", "null", "-"]);
    }));
});

describe("replacing the figure of a 40 s clip segment by segment", () => {
  it("imports, marks and adds the people", () =>
    step(window, "replacement-long-setup", async () => {
      await importClip(LONG, "replacement-13");
      await markFigure(LONG, LONG.frames[0], "replacement-14-marked-first");
      await markFigure(LONG, LONG.frames[1], "replacement-15-marked-second");
      await addPeople("replacement-16");
    }));

  it("generates every segment, caches them and assembles the film, which exports whole", () =>
    step(window, "replacement-long-result", async () => {
      // Segments of at most 15 s: 15 + 15 + 10 s, each priced by its length.
      await waitFor("the price", async () => (await textsOf(".repl-price strong"))[0] === "800");
      await pressButton("生成成片");
      await waitFor("the segment list", async () => (await textsOf(".repl-segment > span:first-child")).length === 3, 120000);
      await screenshot("replacement-17-segments-running", `//section[@aria-labelledby="repl-segments-title"]`);
      await waitFor("every segment cached", async () => JSON.stringify(await textsOf(".repl-segment-status")) === JSON.stringify(["成功", "成功", "成功"]), 180000);
      await waitFor("the batch ended", async () => (await textsOf(".repl-generation > button"))[0] === "生成成片", 60000);
      assert.deepEqual(await textsOf(".repl-task.is-done"), [" 成片已生成"]);
      // Every segment is in the film: it is as long as the reference, without a note of missing parts.
      assert.deepEqual(await textsOf(".repl-duration strong"), ["40.0 秒"]);
      assert.deepEqual(await textsOf(".repl-segments > p"), []);
      await screenshot("replacement-18-assembled", `//section[@aria-labelledby="repl-settings-title"]`);
      await press(`//div[@aria-label="视频视图"]${button("成片预览")}`, "the result view");
      await waitFor("the result playing", () =>
        pageValue(`const v = document.querySelector('video[aria-label="换人成片"]'); return Boolean(v && v.readyState >= 1 && v.duration > 39);`),
      );
      const before = new Set(readdirSync(join(work, "films")));
      answerNext("pick_folder", join(work, "films"));
      await pressButton("导出成片");
      await waitForToast("the exported film", (text) => text === "换人成片已导出", 60000);
      await screenshot("replacement-19-exported");
      await dismissToasts();
      const film = readdirSync(join(work, "films")).find((name) => !before.has(name));
      const exported = facts(join(work, "films", film));
      const reference = facts(LONG.path);
      assert.deepEqual(exported.kinds, ["audio", "video"]);
      assert.ok(Math.abs(exported.duration - reference.duration) < 0.2, `film ${exported.duration} s, reference ${reference.duration} s`);
      execFileSync("ffmpeg", ["-v", "error", "-xerror", "-i", join(work, "films", film), "-f", "null", "-"]);
    }));
});
