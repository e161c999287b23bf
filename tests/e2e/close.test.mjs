// What a person types is kept when the window is closed at once after typing: the close button
// waits for the page's saves. The program is closed by its close button and started again on
// the same data; the texts are read back from the reopened page.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { location, press, pressButton, saveScreenshot, useWindow, waitForLocation } from "./lib/driving.mjs";
import { newProject, registerAccount } from "./lib/journeys.mjs";
import { waitFor } from "./lib/pages.mjs";
import { buildDir, startProgramWindow, step } from "./lib/window.mjs";

const PHONE = "13911112222";
const SCRIPT = "床前明月光，疑是地上霜。举头望明月，低头思故乡。";
const SCRIPT_MORE = "春眠不觉晓，处处闻啼鸟。";
const SHOT = "月光照在床前的地上，像一层白霜。";

let window;
let projectPage;

function session() {
  return window.session;
}

function valueOf(css) {
  return session().execute(`return document.querySelector(arguments[0])?.value ?? null;`, [css]);
}

async function typeInto(css, text) {
  const field = await waitFor(css, () => session().find(css));
  await session().click(field);
  await session().type(field, text);
}

// The project page of the reopened program, once its fields are loaded.
async function reopenProject() {
  const code = await window.closeAndReopen();
  assert.equal(code, 0, "the closed program failed");
  useWindow(window);
  await session().navigate(`kivo://localhost${projectPage}`);
  await waitFor("the reopened project", async () => (await valueOf("#workspace-project-name")) === "静夜");
}

before(async () => {
  window = await startProgramWindow({ program: join(buildDir, "kivoland") });
  useWindow(window);
});

after(async () => {
  await window?.stop();
});

describe("closing the window right after typing", () => {
  it("keeps a shot typed just before the close", () =>
    step(window, "close-shot", async () => {
      await registerAccount(PHONE, "诗人", "漫画创作");
      await waitForLocation("/projects?tab=comic");
      await newProject("漫画创作", "静夜", "/projects/workspace?id=");
      projectPage = await location();
      await pressButton("新增分镜");
      await typeInto("#workspace-script", SCRIPT);
      // Moving to the shot leaves the script, which saves it; the shot is still being typed.
      await typeInto(".shot-content", SHOT);
      await reopenProject();
      await waitFor("the shot", async () => (await valueOf(".shot-content")) === SHOT);
      assert.equal(await valueOf("#workspace-script"), SCRIPT);
    }));

  it("keeps the script typed just before the close", () =>
    step(window, "close-script", async () => {
      await typeInto("#workspace-script", SCRIPT_MORE);
      await reopenProject();
      await waitFor("the shot", async () => (await valueOf(".shot-content")) === SHOT);
      assert.equal(await valueOf("#workspace-script"), SCRIPT + SCRIPT_MORE);
      await press(`//h2[@id="project-info-title"]`, "the card title");
      await saveScreenshot("close-reopened.png");
    }));
});
