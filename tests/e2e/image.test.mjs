// An image project in the real window against the cloud stand-in the pages were built for: a prompt,
// two reference pictures, a generation; then the references are saved once more through the bridge
// behind the page's back, so the page's next generation meets the revision check, reloads and
// succeeds; the output is exported into a folder. Screenshots go to build/e2e/image-*.png.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { assertAccessibleAt, press, pressButton } from "./lib/driving.mjs";
import { button, dialogAnswers, dismissToasts, newProject, pageValue, python, registerAccount, screenshot, startJourneyWindow, textsOf, waitForToast } from "./lib/journeys.mjs";
import { callCore, waitFor } from "./lib/pages.mjs";
import { step } from "./lib/window.mjs";

const PHONE = "13700002222";
const NAME = "夏日海报";
const PROMPT = "海边的冰淇淋车，夕阳下的沙滩，暖色调，插画风格";
const STALE = "参考图已更新，请核对后重试";

let window;
let work;
let projectId;

// Posts one command to the bridge from inside the page, as another part of the program would.
function core(cmd, args) {
  return callCore(window.session, cmd, args);
}

function referenceUrls() {
  return pageValue(`return [...document.querySelectorAll(".reference-thumb-image")].map((img) => img.getAttribute("src"));`);
}

function shownResult() {
  return pageValue(
    `const img = document.querySelector(".image-result img");
     return img && img.complete && img.naturalWidth > 0 ? { src: img.getAttribute("src"), width: img.naturalWidth } : null;`,
  );
}

before(async () => {
  ({ window, work } = await startJourneyWindow("exports"));
});

after(async () => {
  await window?.stop();
});

describe("an image project", () => {
  it("is created and takes its prompt", () =>
    step(window, "image-new", async () => {
      await registerAccount(PHONE, "海报作者", "图片创作");
      await newProject("图片创作", NAME, "/projects/image-creation?id=");
      projectId = new URLSearchParams((await pageValue("return location.search")).slice(1)).get("id");
      const prompt = await waitFor("the prompt field", () => window.session.find("#image-project-prompt"));
      assert.equal((await textsOf("#image-project-name"))[0], NAME);
      await window.session.type(prompt, PROMPT);
      await screenshot("image-01-prompt");
    }));

  it("takes two reference pictures", () =>
    step(window, "image-references", async () => {
      const pictures = [join(work, "海边.png"), join(work, "冰淇淋.jpg")];
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", pictures[0]]);
      execFileSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=480x640", "-frames:v", "1", pictures[1]]);
      // Under automation the web view hands a page's file picker to the driver, which answers it
      // with the file typed into the input behind the add button.
      for (const [n, picture] of pictures.entries()) {
        const chooser = await window.session.find(`.image-form input[type="file"]`);
        await window.session.type(chooser, picture);
        await waitFor(`reference ${n + 1}`, async () => (await referenceUrls()).length === n + 1);
      }
      assert.ok((await referenceUrls()).every((url) => url.startsWith("data:image/jpeg;base64,")));
      assert.deepEqual(await textsOf(".reference-main-badge"), ["主参考"]);
      await screenshot("image-02-references");
    }));

  it("generates an image from them", () =>
    step(window, "image-generate", async () => {
      await pressButton("立即生成");
      await waitFor("the button while generating", async () => (await textsOf(".image-submit"))[0] !== "立即生成" || (await shownResult()) !== null);
      const first = await waitFor("the generated image", shownResult, 60000);
      assert.ok(first.width > 0);
      await waitFor("the form free again", async () => (await textsOf(".image-submit"))[0] === "立即生成");
      await screenshot("image-03-generated");
      await assertAccessibleAt(1280, 800, "image-03-generated");
    }));

  it("meets the revision check after the references changed behind its back, and recovers", () =>
    step(window, "image-stale", async () => {
      const before = await referenceUrls();
      const token = await pageValue(`return localStorage.getItem("kivo_access_token")`);
      const me = await (await fetch(`${window.cloudApi}/auth/me`, { headers: { Authorization: `Bearer ${token}` } })).json();
      const opened = await core("open_workspace", { token, expectedUserId: me.id });
      assert.equal(opened.ok, true, JSON.stringify(opened));
      const workspaceSession = opened.value.session_id;
      const view = await core("get_image_project", { projectId, workspaceSession });
      assert.equal(view.ok, true, JSON.stringify(view));
      assert.deepEqual(view.value.references.sources, before);
      const swapped = [...before].reverse();
      const saved = await core("save_image_project_references", {
        projectId,
        sources: swapped,
        referenceVersion: view.value.references.version,
        workspaceSession,
      });
      assert.equal(saved.ok, true, JSON.stringify(saved));
      assert.notEqual(saved.value.version, view.value.references.version);
      await core("close_workspace", { sessionId: workspaceSession });

      await pressButton("立即生成");
      await waitFor("the revision refusal", async () => (await textsOf(".image-form .field-error")).includes(STALE));
      await waitFor("the current references", async () => JSON.stringify(await referenceUrls()) === JSON.stringify(swapped));
      await waitFor("the form free again", async () => (await textsOf(".image-submit"))[0] === "立即生成");
      await screenshot("image-04-stale");

      const firstSrc = (await shownResult()).src;
      await pressButton("立即生成");
      await waitFor("the second image", async () => {
        const shown = await shownResult();
        return shown !== null && shown.src !== firstSrc;
      }, 60000);
      assert.deepEqual(await textsOf(".image-form .field-error"), []);
      assert.deepEqual(
        await pageValue(`return [...document.querySelectorAll(".image-history .history-thumb")].map((b) => b.getAttribute("aria-label"))`),
        ["查看生成结果 2", "查看生成结果 1"],
      );
      await screenshot("image-05-recovered");
    }));

  it("exports the shown image into the chosen folder", () =>
    step(window, "image-export", async () => {
      dialogAnswers({ pick_folder: [join(work, "exports")] });
      await press(button("导出图片"), "the export button");
      await waitForToast("the export notice", (text) => text === "图片已导出", 30000);
      await screenshot("image-06-exported");
      await dismissToasts();
      const saved = readdirSync(join(work, "exports"));
      assert.equal(saved.length, 1);
      assert.ok(saved[0].startsWith(NAME), saved[0]);
      const [format, width, height] = python(
        "import json, sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\nprint(json.dumps([im.format, im.width, im.height]))",
        [join(work, "exports", saved[0])],
      );
      assert.ok(["PNG", "JPEG"].includes(format), format);
      assert.ok(width > 0 && height > 0);
    }));
});
