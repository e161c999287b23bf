// A comic from script to files on disk in the real window, against a cloud stand-in the pages are
// pointed at, driven by clicks, typing and one drag; then a shot of a video project moved into
// another act. Screenshots of every step go to build/e2e/workspace-*.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  assertAccessibleAt,
  drag,
  press,
  pressButton,
  saveScreenshot,
  textOf,
  waitForLocation,
  waitForText,
  xpathLiteral,
} from "./lib/driving.mjs";
import { button, dialogAnswers, dialogScreenshot, dismissToasts, newProject, pageValue, python, registerAccount, screenshot, startJourneyWindow, textsOf, toasts } from "./lib/journeys.mjs";
import { waitFor } from "./lib/pages.mjs";
import { artifactDir, step } from "./lib/window.mjs";

const PHONE = "13987654321";
const COMIC_NAME = "雨夜的来信";
const VIDEO_NAME = "雨夜短片";
const ENTER = "\uE007";
const EXPORT_BUTTON = `//div[@class="export-actions"]/button`;

// Four paragraphs: the stand-in's writer makes one comic shot of each.
const COMIC_SCRIPT = [
  "深夜，城市下着大雨。林夏抱着一摞旧书跑进巷口的小店，头发和外套都湿透了。",
  "店主是一位戴圆框眼镜的老人，他递来一条毛巾，又从柜台下取出一封泛黄的信：“这封信，等你很多年了。”",
  "林夏拆开信，认出那是外婆的字迹。信里写着一句话：“别怕走夜路，灯一直为你亮着。”",
  "雨渐渐停了。林夏走出小店，回头望去，橱窗里那盏旧台灯还亮着，像在对她微笑。",
];
const VIDEO_SCRIPT = [
  "清晨，海边的小镇还没醒来。阿远骑着旧自行车穿过石板路。他在面包店门口停下。",
  "面包店的门开了，小满端着刚出炉的面包走出来。两人相视一笑。远处传来第一声汽笛。",
];

let window;
let work;

function session() {
  return window.session;
}

function card(name) {
  return `//article[@aria-label=${xpathLiteral(name)}]`;
}

async function typeScript(paragraphs) {
  const area = await waitFor("the script area", () => session().find("#workspace-script"));
  await session().clear(area);
  await session().type(area, paragraphs.join(ENTER + ENTER));
}

async function chooseFirstStyle(shot) {
  await press(`//button[starts-with(@aria-label, "画风，")]`, "the style picker");
  const name = await waitFor("a built-in style", () => textOf("[role=dialog] .style-option-name"));
  if (shot) await dialogScreenshot(shot);
  await press(`//*[@role="dialog"]//button[@aria-label=${xpathLiteral(`选择${name}`)}]`, `the style ${name}`);
  await waitFor("the chosen style", async () => (await textOf("#workspace-style .picker-trigger-value")) === name);
}

async function openNewProject(typeName, name, shot) {
  await newProject(typeName, name, "/projects/workspace?id=", shot);
  await waitFor("the loaded project", async () => (await pageValue(`return document.querySelector("#workspace-project-name")?.value`)) === name);
}

async function splitAndWait(heading) {
  // Leaving the script area saves it; the split button waits for nothing else.
  await press(`//h2[@id="project-info-title"]`, "the card title");
  await pressButton("智能分镜");
  await waitFor("the split to start", async () => (await textsOf(".split-row button")).includes("分镜中…") || (await textOf("#shot-list-title")) === heading);
  await waitForText("#shot-list-title", heading, 60000);
  await waitFor("the split button again", async () => (await textsOf(".split-row button")).includes("智能分镜"));
}

before(async () => {
  ({ window, work } = await startJourneyWindow("exports"));
});

after(async () => {
  await window?.stop();
});

describe("a comic from script to files", () => {
  it("registers and opens a new comic project", () =>
    step(window, "workspace-register", async () => {
      await registerAccount(PHONE, "漫画作者", "漫画创作");
      await waitForLocation("/projects?tab=comic");
      await openNewProject("漫画创作", COMIC_NAME, "workspace-00-new-project-dialog");
      assert.deepEqual(await textsOf(".workspace-tab"), ["脚本分镜", "生图工作台", "导出"]);
      await screenshot("workspace-01-new-project");
    }));

  it("takes a multi-paragraph Chinese script and a style", () =>
    step(window, "workspace-script", async () => {
      await typeScript(COMIC_SCRIPT);
      await chooseFirstStyle("workspace-02a-style-picker");
      const length = COMIC_SCRIPT.join("\n\n").length;
      await waitForText(".field-counter", `${length} / 5000 字`);
      assert.equal(await pageValue(`return document.querySelector("#workspace-script").value`), COMIC_SCRIPT.join("\n\n"));
      await screenshot("workspace-02-script");
    }));

  it("splits the script into one shot per paragraph", () =>
    step(window, "workspace-split", async () => {
      await splitAndWait("分镜（4）");
      assert.deepEqual(await textsOf(".shot-content"), COMIC_SCRIPT);
      await press(`//a[contains(@class, "back-link")]`, "the back link");
      await waitForLocation("/projects?tab=comic");
      await waitForText(".project-card .project-name", COMIC_NAME);
      await saveScreenshot("workspace-03a-project-card.png");
      await press(`//a[contains(@class, "project-card-link")]`, "the project card");
      await waitForText("#shot-list-title", "分镜（4）");
      assert.equal(await pageValue(`return document.querySelector("#workspace-script").value`), COMIC_SCRIPT.join("\n\n"));
      await screenshot("workspace-03-shots", `//section[contains(@class, "shot-list-card")]`);
      await assertAccessibleAt(1280, 800, "workspace-03-shots");
    }));

  it("edits a shot and keeps the edit", () =>
    step(window, "workspace-edit-shot", async () => {
      const edited = `${COMIC_SCRIPT[1]}窗外闪过一道闪电。`;
      const area = await session().findByXPath(`${card("分镜 2")}//textarea`);
      await session().click(area);
      await session().type(area, "窗外闪过一道闪电。");
      await press(`//h2[@id="shot-list-title"]`, "the list title");
      await waitFor("the saved note", async () => (await textOf(".shot-footer:not(:empty)")) === "已保存");
      assert.equal((await textsOf(".shot-content"))[1], edited);
      await screenshot("workspace-04-edited", `//section[contains(@class, "shot-list-card")]`);
      COMIC_SCRIPT[1] = edited;
    }));

  it("drags the first shot after the second", () =>
    step(window, "workspace-drag-shot", async () => {
      await drag(`${card("分镜 1")}//button[@aria-label="拖拽排序"]`, card("分镜 2"));
      const reordered = [COMIC_SCRIPT[1], COMIC_SCRIPT[0], COMIC_SCRIPT[2], COMIC_SCRIPT[3]];
      await waitFor("the new order", async () => JSON.stringify(await textsOf(".shot-content")) === JSON.stringify(reordered));
      COMIC_SCRIPT.splice(0, 2, reordered[0], reordered[1]);
      await screenshot("workspace-05-dragged", `//section[contains(@class, "shot-list-card")]`);
    }));

  it("generates every image in one batch", () =>
    step(window, "workspace-batch", async () => {
      await press(`//button[@role="tab" and normalize-space()="生图工作台"]`, "the workbench tab");
      await waitForText(".workbench-tab .card-title", "分镜出图（4）");
      assert.deepEqual(await textsOf(".workbench-content"), COMIC_SCRIPT);
      await pressButton("批量生图");
      await waitForText(".batch-panel-title", "已完成 4/4", 60000);
      await waitFor("four pictures", async () => (await pageValue(`return [...document.querySelectorAll(".workbench-picture img")].filter((i) => i.complete && i.naturalWidth > 0).length`)) === 4);
      assert.equal(await textOf(".batch-panel-percent"), "100%");
      await screenshot("workspace-06-batch");
    }));

  it("replaces the second picture by an upload", () =>
    step(window, "workspace-upload", async () => {
      const picture = join(work, "自己的图.png");
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", picture]);
      dialogAnswers({ pick_folder: [join(work, "exports"), join(work, "exports")] });
      // Under automation the web view hands a page's file picker to the driver, which answers it
      // with the file typed into the input behind the card's upload button.
      const chooser = await session().find(`input[type="file"][aria-label="上传分镜 2 的图片"]`);
      await session().type(chooser, picture);
      await waitFor("the uploaded picture", async () =>
        (await pageValue(
          `const img = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
           return img && img.complete ? [img.naturalWidth, img.naturalHeight].join("x") : null;`,
          [`${card("分镜 2")}//div[contains(@class, "workbench-picture")]//img`],
        )) === "640x480",
      );
      await waitFor("two images in its history", async () => (await textsOf(`.workbench-actions .btn-ghost`))[1] === "历史（2）");
      await screenshot("workspace-07-uploaded", card("分镜 2"));
      await press(`${card("分镜 2")}${button("历史（2）")}`, "the history button");
      await waitFor("two thumbnails", async () => (await textsOf(".workbench-history-thumb")).length === 2);
      await screenshot("workspace-07a-history", card("分镜 2"));
    }));

  it("exports the strip and the ZIP into the chosen folder", () =>
    step(window, "workspace-export", async () => {
      await press(`//button[@role="tab" and normalize-space()="导出"]`, "the export tab");
      await press(`//button[@role="radio" and .//span[normalize-space()="单列条漫"]]`, "the strip template");
      await press(EXPORT_BUTTON, "the export button");
      await waitFor("the strip saved", async () => (await toasts()).some((t) => t.startsWith("已导出到：") && t.endsWith(".png")));
      await screenshot("workspace-08-exported-strip");
      await press(`//button[@role="radio" and .//span[normalize-space()="ZIP 打包"]]`, "the ZIP template");
      await press(EXPORT_BUTTON, "the export button", 30000);
      await waitFor("the ZIP saved", async () => (await toasts()).some((t) => t.startsWith("已导出到：") && t.endsWith(".zip")));
      await screenshot("workspace-09-exported-zip");
      await dismissToasts();

      const saved = readdirSync(join(work, "exports")).sort();
      assert.deepEqual(saved, [`${COMIC_NAME}.png`, `${COMIC_NAME}.zip`]);
      const strip = python(
        "import json, sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\nprint(json.dumps([im.format, im.width, im.height]))",
        [join(work, "exports", `${COMIC_NAME}.png`)],
      );
      assert.equal(strip[0], "PNG");
      copyFileSync(join(work, "exports", `${COMIC_NAME}.png`), join(artifactDir, "workspace-exported-strip.png"));
      assert.ok(strip[2] > strip[1] * 2, `a strip of four panels is tall: ${strip}`);
      const entries = python(
        "import hashlib, json, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(json.dumps([[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))",
        [join(work, "exports", `${COMIC_NAME}.zip`)],
      );
      assert.deepEqual(entries.map(([name]) => name.replace(/\.\w+$/, "")), ["01", "02", "03", "04"]);
      const uploaded = python(
        "import hashlib, json, sys\nprint(json.dumps(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest()))",
        [join(work, "自己的图.png")],
      );
      assert.deepEqual(entries[1], ["02.png", uploaded], "the uploaded picture is the second panel");
      assert.equal(new Set(entries.map(([, digest]) => digest)).size, 4);

      const token = await pageValue(`return localStorage.getItem("kivo_access_token")`);
      const counted = await (await fetch(`${window.cloudApi}/billing/export-quota`, { headers: { Authorization: `Bearer ${token}` } })).json();
      assert.deepEqual(
        counted.exports.map((e) => [e.template, e.mode ?? null]),
        [["comic-strip", "strip"], ["zip", null]],
      );
    }));
});

describe("a video shot moved into another act", () => {
  it("splits a video script into acts", () =>
    step(window, "workspace-video-split", async () => {
      await press(`//a[contains(@class, "back-link")]`, "the back link");
      await waitForLocation("/projects?tab=comic");
      await openNewProject("漫剧创作", VIDEO_NAME);
      assert.deepEqual(await textsOf(".workspace-tab"), ["脚本分镜", "视频分段", "合并导出"]);
      await typeScript(VIDEO_SCRIPT);
      await chooseFirstStyle();
      await splitAndWait("镜头（6）");
      assert.deepEqual(await textsOf(".act-title"), ["第 1 幕", "第 2 幕"]);
      await screenshot("workspace-10-video-acts", `//section[contains(@class, "shot-list-card")]`);
    }));

  it("drops the first shot of the second act on the lower half of the last shot of the first", () =>
    step(window, "workspace-video-move", async () => {
      const contents = (act) => textsOf(`[aria-label="第 ${act} 幕"] textarea[id$="-content"]`);
      const moving = (await contents(2))[0];
      await drag(
        `${card("第2幕 第1镜")}//button[@aria-label="拖拽排序或移到其他幕"]`,
        `//div[starts-with(@id, "shot-") and .${card("第1幕 第3镜")}]`,
        0.9,
      );
      await waitFor("four shots in the first act", async () => (await contents(1)).length === 4);
      assert.equal((await contents(1))[3], moving);
      assert.equal((await contents(2)).length, 2);
      await screenshot("workspace-11-video-moved", `//section[@aria-label="第 1 幕"]//div[starts-with(@id, "shot-")][4]`);
    }));
});
