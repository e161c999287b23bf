// A video project from script to film on disk in the real window, against the cloud stand-in the
// pages were built for: two characters made in the character library and bound to a shot, every
// segment generated, watched in the page through the media server, one refused by moderation, its
// act rewritten and generated again, the segments joined and the film saved into a folder.
// Screenshots of every step go to build/e2e/video-*.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { assertAccessibleAt, fill, press, pressButton, pressLink, waitForLocation, waitForText, xpathLiteral } from "./lib/driving.mjs";
import {
  button,
  chooseFirstStyle,
  dialogAnswers,
  dialogScreenshot,
  dismissToasts,
  labelled,
  pageValue,
  registerAccount,
  screenshot,
  segmentRow,
  segmentStatuses,
  splitNewScript,
  textsOf,
  startJourneyWindow,
  waitForToast,
  buyMonthlyPlan,
} from "./lib/journeys.mjs";
import { waitFor } from "./lib/pages.mjs";
import { step } from "./lib/window.mjs";

const PHONE = "13700003333";
const NAME = "海边小镇";
const CHARACTERS = [
  { name: "阿远", appearance: "十七岁少年，短发，白色衬衫，背着帆布包" },
  { name: "小满", appearance: "十六岁少女，齐肩黑发，浅黄色连衣裙，围着面包店围裙" },
];
// Three paragraphs: the stand-in's writer makes one act of each and one shot of each sentence.
// Its moderation refuses the second act for the flagged word in its second sentence; act titles
// come from the first sentence, so the title survives the rewrite.
const SCRIPT = [
  "清晨，海边的小镇还没醒来。阿远骑着旧自行车穿过石板路。他在面包店门口停下。",
  "面包店里传来争吵声。柜台后面突然爆发一场血腥的打斗。小满吓得躲到门外。",
  "雨停了，两人坐在海堤上分吃面包。远处传来第一声汽笛。",
];
const REFUSED = "当前内容不合规，请编辑内容后重新生成";

let window;
let work;

function probe(file, entries) {
  return execFileSync("ffprobe", ["-v", "error", "-count_frames", "-show_entries", entries, "-of", "json", file], { encoding: "utf8" });
}

function videoFacts(file) {
  const facts = JSON.parse(probe(file, "format=duration:stream=codec_type,nb_read_frames"));
  const video = facts.streams.find((stream) => stream.codec_type === "video");
  return { duration: Number(facts.format.duration), frames: Number(video.nb_read_frames) };
}

before(async () => {
  ({ window, work } = await startJourneyWindow("segments", "films"));
});

after(async () => {
  await window?.stop();
});

describe("a video project from script to film", () => {
  it("makes two characters in the character library", () =>
    step(window, "video-characters", async () => {
      await registerAccount(PHONE, "短片导演", "漫剧创作");
      // The registration gift pays for images, not for video segments.
      await buyMonthlyPlan();
      await pressLink("角色库");
      await waitForLocation("/characters");
      for (const character of CHARACTERS) {
        await fill("new-person-name", character.name);
        await fill("new-person-appearance", character.appearance);
        await chooseFirstStyle(".library-create");
        await pressButton("创建");
        const card = labelled(character.name, "article");
        await press(`${card}${button("保存")}`, `the save button of ${character.name}`, 60000);
        // A saved card names its sheets instead of waiting to be saved.
        await waitFor(`${character.name} saved`, async () =>
          pageValue(`return Boolean(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.querySelector(".library-card-line"))`, [card]),
        );
      }
      await waitFor("both characters in the library", async () => (await textsOf(".library-item-name")).length === 2);
      await screenshot("video-01-characters");
      await dismissToasts();
    }));

  it("writes and splits the script of a new video project", () =>
    step(window, "video-split", async () => {
      await splitNewScript(NAME, SCRIPT, 8);
      assert.deepEqual(await textsOf(".act-title"), ["第 1 幕", "第 2 幕", "第 3 幕"]);
      await screenshot("video-02-split", `//section[contains(@class, "shot-list-card")]`);
      await assertAccessibleAt(1280, 800, "video-02-split");
    }));

  it("binds both characters to the first shot", () =>
    step(window, "video-bind", async () => {
      const shot = labelled("第1幕 第1镜", "article");
      const picker = `${shot}//button[starts-with(@aria-label, "人物与产品，")]`;
      const trigger = () =>
        pageValue(
          `const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
           return b ? { names: b.textContent.trim().split("、"), open: b.getAttribute("aria-expanded") === "true" } : null;`,
          [picker],
        );
      // Each choice is saved at once; a saved shot's card may start afresh with its list closed.
      for (const { name } of CHARACTERS) {
        if (!(await trigger())?.open) await press(picker, "the character picker");
        await press(`${shot}//button[contains(@class, "character-entry") and .//span[normalize-space()=${xpathLiteral(name)}]]`, `the entry ${name}`);
        await waitFor(`${name} bound`, async () => (await trigger())?.names.includes(name));
      }
      assert.deepEqual((await trigger()).names.sort(), CHARACTERS.map((c) => c.name).sort());
      await screenshot("video-03-bound", `(${picker}/preceding::span[contains(@class, "field-label")])[last()]`);
      await press(`//h2[@id="shot-list-title"]`, "the list title");
    }));

  it("generates every segment; the stand-in refuses the second by moderation", () =>
    step(window, "video-generate", async () => {
      await press(`//button[@role="tab" and normalize-space()="视频分段"]`, "the video tab");
      await waitForText(".video-tab .card-title", "视频分段（3）");
      assert.deepEqual(await segmentStatuses(), ["待生成", "待生成", "待生成"]);
      await screenshot("video-04-segments");
      await pressButton("批量生成");
      await waitFor("the progress panel", async () => (await textsOf(".batch-panel-title"))[0]?.startsWith("分段生成中"));
      await screenshot("video-05-generating");
      // The notice lasts a few seconds, so it is looked for from the start.
      await waitForToast("the refusal notice", (text) => text === REFUSED, 180000);
      await waitForText(".batch-panel-title", "分段完成 2/3 · 失败 1");
      await waitFor("the segment statuses", async () => JSON.stringify(await segmentStatuses()) === JSON.stringify(["已完成", "失败", "已完成"]));
      assert.deepEqual(await textsOf(`.segment-error`), [REFUSED]);
      await screenshot("video-06-refused", segmentRow(2));
      await dismissToasts();
    }));

  it("plays the finished segments in the page through the media server", () =>
    step(window, "video-play", async () => {
      const mediaBase = await pageValue("return window.__kivoMediaBase");
      for (const n of [3, 1]) {
        const video = `${segmentRow(n)}//video`;
        const src = await pageValue(`return document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.getAttribute("src")`, [video]);
        assert.ok(src.startsWith(mediaBase), src);
        const player = (condition) =>
          pageValue(
            `const v = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
             return v && (${condition}) ? { readyState: v.readyState, currentTime: v.currentTime, duration: v.duration } : null;`,
            [video],
          );
        // A click before the first frame arrives may meet a player the list has just drawn anew.
        await waitFor(`segment ${n} loaded`, () => player("v.readyState >= 1"), 60000);
        await press(video, `the player of segment ${n}`);
        // A clip of a second may be over before it is looked at again.
        const played = await waitFor(`segment ${n} playing`, () => player("v.currentTime > 0 || v.ended"), 60000);
        assert.ok(played.duration > 0, JSON.stringify(played));
      }
      await screenshot("video-07-playing", segmentRow(1));
    }));

  it("saves a finished segment into a folder", () =>
    step(window, "video-save-segment", async () => {
      dialogAnswers({ pick_folder: [join(work, "segments"), join(work, "films")] });
      await press(labelled("下载第 1 段视频", "button"), "the download button");
      await waitForToast("the saved segment", (text) => text.startsWith("视频分段已保存到："), 30000);
      assert.deepEqual(readdirSync(join(work, "segments")), [`${NAME}-第01段.mp4`]);
      await screenshot("video-08-segment-saved", segmentRow(1));
      await dismissToasts();
    }));

  it("rewrites the refused act and generates it again", () =>
    step(window, "video-rewrite", async () => {
      await press(`${segmentRow(2)}${button("重新生成当前幕脚本")}`, "the rewrite offer");
      await waitFor("the storyboard tab", async () => (await textsOf(`[role="tab"][aria-selected="true"]`))[0] === "脚本分镜");
      await waitFor("the rewrite notice", async () => (await textsOf("[role=dialog] h2, [role=dialog] .rewrite-notice-header")).some((t) => t.includes("请重新选择角色")), 60000);
      await dialogScreenshot("video-09-rewritten");
      // The button keeps clear of the rounded box it sits in.
      const inset = await pageValue(
        `const button = [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "我知道了");
         let box = button.parentElement;
         while (box && parseFloat(getComputedStyle(box).borderTopLeftRadius) === 0) box = box.parentElement;
         const b = button.getBoundingClientRect();
         const p = box.getBoundingClientRect();
         return Math.min(b.left - p.left, p.right - b.right, b.top - p.top, p.bottom - b.bottom);`,
      );
      assert.ok(inset >= 16, `the notice's button sits ${inset}px from its box's edge`);
      await pressButton("我知道了");
      const act = await textsOf(`[aria-label="第 2 幕"] textarea[id$="-content"]`);
      assert.equal(act.length, 3);
      assert.ok(act.every((text) => !text.includes("血腥")), JSON.stringify(act));

      await press(`//button[@role="tab" and normalize-space()="视频分段"]`, "the video tab");
      await press(labelled("重新生成第 2 段视频", "button"), "the regenerate button");
      await waitFor("the regeneration running", async () => (await textsOf(".batch-panel-title"))[0]?.startsWith("分段生成中"));
      await screenshot("video-10-regenerating", segmentRow(2));
      await waitForToast("the regenerated segment", (text) => text === "第 2 段视频生成完成。", 180000);
      await waitFor("all segments done", async () => JSON.stringify(await segmentStatuses()) === JSON.stringify(["已完成", "已完成", "已完成"]));
      assert.deepEqual(await textsOf(".segment-error"), []);
      await screenshot("video-11-all-done", segmentRow(2));
      await dismissToasts();
    }));

  it("joins the film and saves it into a folder, where it plays to the summed length", () =>
    step(window, "video-film", async () => {
      await press(`//button[@role="tab" and normalize-space()="合并导出"]`, "the film tab");
      await waitForText(".film-progress-count", "3 / 3 段已完成");
      await screenshot("video-12-ready");
      // The tab has the same words; the join is the button of the progress card.
      await press(`//div[@class="film-actions"]${button("合并导出")}`, "the join button");
      await waitForToast("the joined film", (text) => text === "成片已合并完成", 60000);
      await waitFor("the film preview", async () => (await textsOf("#film-preview-title")).length === 1);
      await screenshot("video-13-joined");
      await dismissToasts();
      await pressButton("导出成片");
      const saved = await waitForToast("the saved film", (text) => text.startsWith("成片已导出到："), 30000);
      await screenshot("video-14-film-saved");
      await dismissToasts();
      const film = join(work, "films", `${NAME}-成片.mp4`);
      assert.equal(saved, `成片已导出到：${film}`);

      const segment = videoFacts(join(work, "segments", `${NAME}-第01段.mp4`));
      const joined = videoFacts(film);
      assert.ok(segment.duration > 0 && segment.frames > 0, JSON.stringify(segment));
      assert.equal(joined.frames, 3 * segment.frames, "every frame of the three segments is in the film");
      assert.ok(Math.abs(joined.duration - 3 * segment.duration) < 0.2, `film ${joined.duration} s, segments 3 × ${segment.duration} s`);
      execFileSync("ffmpeg", ["-v", "error", "-xerror", "-i", film, "-f", "null", "-"]);
    }));
});
