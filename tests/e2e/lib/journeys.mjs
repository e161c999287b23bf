// Steps the studio's journeys share: a new account, what the page shows, its notices, and a
// screenshot that first checks nothing runs out of its box.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fill, location, press, pressButton, pressCard, pressLink, pressTab, saveScreenshot, smsCode, useWindow, waitForLocation, waitForText, xpathLiteral } from "./driving.mjs";
import { waitFor } from "./pages.mjs";
import { startWindow } from "./window.mjs";

let window;
const ENTER = "\uE007";

// Drives `started` (a window of startWindow or startProgramWindow) from the steps here.
export function useJourneyWindow(started) {
  window = started;
  useWindow(window);
}

// Starts the window a journey drives; `folders` are made under its files folder, `work`.
export async function startJourneyWindow(...folders) {
  useJourneyWindow(await startWindow());
  const work = join(window.dataRoot, "..", "..", "e2e-files");
  for (const folder of folders) mkdirSync(join(work, folder), { recursive: true });
  return { window, work };
}

// Runs a Python snippet with the system's interpreter and Pillow; the answer is its JSON output.
export function python(source, args) {
  return JSON.parse(execFileSync("/usr/bin/python3", ["-c", source, ...args], { encoding: "utf8" }));
}

export function pageValue(script, args = []) {
  return window.session.execute(script, args);
}

// Texts of every element matching `css`; fields give their value.
export function textsOf(css) {
  return pageValue(
    `return [...document.querySelectorAll(arguments[0])].map((e) => (e instanceof HTMLTextAreaElement || e instanceof HTMLInputElement ? e.value : e.textContent));`,
    [css],
  );
}

export function button(label) {
  return `//button[normalize-space()=${xpathLiteral(label)}]`;
}

export function labelled(label, tag = "*") {
  return `//${tag}[@aria-label=${xpathLiteral(label)}]`;
}

// The video tab's row of segment n, and every row's status.
export function segmentRow(n) {
  return labelled(`第 ${n} 段视频`, "article");
}

export function segmentStatuses() {
  return textsOf(".segment-row .segment-status");
}

export function toasts() {
  return textsOf(".toast-message");
}

// The first notice `predicate` accepts; a timeout names the notices that were shown instead.
export async function waitForToast(what, predicate, timeoutMs) {
  const seen = new Set();
  try {
    return await waitFor(
      what,
      async () => {
        const shown = await toasts();
        for (const text of shown) seen.add(text);
        return shown.find(predicate) ?? null;
      },
      timeoutMs,
    );
  } catch (error) {
    throw new Error(`${error.message}; the notices shown were ${JSON.stringify([...seen])}`);
  }
}

// Closes the notices a person has read, so nothing lies over the next button.
export async function dismissToasts() {
  for (;;) {
    const close = await window.session.findByXPath(`//div[contains(@class, "toast")]//button[@aria-label="关闭"]`).catch(() => null);
    if (!close) return;
    await window.session.click(close).catch(() => undefined);
    await new Promise((done) => setTimeout(done, 100));
  }
}

export function dialogAnswers(answers) {
  writeFileSync(window.dialogAnswers, JSON.stringify(answers));
}

// Elements whose content is wider than their box, or that leave the window sideways: what a person
// would see as overflow or cut-off Chinese text.
function overflowing() {
  return pageValue(
    `const out = [];
     for (const e of document.querySelectorAll(".page-area *, .top-bar *")) {
       const style = getComputedStyle(e);
       if (style.display === "none" || style.visibility === "hidden" || e.closest("svg")) continue;
       const box = e.getBoundingClientRect();
       if (box.width === 0) continue;
       const clips = style.overflowX !== "visible" || style.textOverflow === "ellipsis";
       if (box.right > document.documentElement.clientWidth + 0.5) out.push("leaves the window: " + e.className);
       else if (!clips && e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0 && e.tagName !== "TEXTAREA") out.push("overflows: " + e.className);
     }
     return [...new Set(out)];`,
  );
}

// Saves the window as build/e2e/<name>.png, with `showing` (an XPath) scrolled up to just below
// the bars when given.
export async function screenshot(name, showing) {
  if (showing) {
    await pageValue(
      `const element = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
       const bars = document.querySelector(".workspace-bar") ?? document.querySelector(".top-bar");
       scrollBy(0, element.getBoundingClientRect().top - bars.getBoundingClientRect().bottom - 12);`,
      [showing],
    );
  }
  assert.deepEqual(await overflowing(), [], `overflow on ${name}`);
  await saveScreenshot(`${name}.png`);
}

// Saves the open dialog after one press of Tab, which has to leave the focus inside it and shows
// where it is.
export async function dialogScreenshot(name) {
  // A dialog places its first focus once it is shown; a Tab pressed before that lands outside it.
  await waitFor(
    `the first focus inside the dialog on ${name}`,
    () => pageValue(`const dialog = [...document.querySelectorAll('[aria-modal="true"]')].pop();
       return Boolean(dialog) && dialog.contains(document.activeElement);`),
    10000,
  );
  await pressTab();
  const focus = await pageValue(
    `const dialog = [...document.querySelectorAll('[aria-modal="true"]')].pop();
     const active = document.activeElement;
     return { inside: Boolean(dialog) && dialog.contains(active) && active.matches(":focus-visible"), active: active?.outerHTML.slice(0, 120) ?? null };`,
  );
  assert.ok(focus.inside, `the focus is shown inside the dialog on ${name}; it is on ${focus.active}`);
  await screenshot(name);
}

// Registers a new account through the pages and leaves it on the projects of `typeName`.
export async function registerAccount(phone, nickname, typeName) {
  await pressLink("注册");
  await waitForLocation("/register");
  await fill("register-phone", phone);
  await pressButton("获取验证码");
  await fill("register-code", await smsCode(phone, "register"));
  await fill("register-password", "kivo-e2e-pass");
  await fill("register-nickname", nickname);
  await pressButton("注册并开始");
  await pressCard(`进入${typeName}`);
  await waitFor("the projects page", async () => (await location()).startsWith("/projects"));
}

export async function newProject(typeName, name, landing, shot) {
  await pressButton("新建项目");
  if (shot) await dialogScreenshot(shot);
  await press(`//*[@role="dialog"]//button[@role="radio" and normalize-space()=${xpathLiteral(typeName)}]`, `the type ${typeName}`);
  await fill("project-name", name);
  await pressButton("创建并进入");
  await waitFor(`the page ${landing}`, async () => (await location()).startsWith(landing));
}

// From any page: a new comic project named `name`, its script typed as `paragraphs` in the first
// style and split by the cloud into `shots` shots.
export async function splitNewScript(name, paragraphs, shots) {
  await pressLink("项目");
  await waitForLocation("/projects");
  await newProject("漫剧创作", name, "/projects/workspace?id=");
  await waitFor("the loaded project", async () => (await textsOf("#workspace-project-name"))[0] === name);
  const area = await waitFor("the script area", () => window.session.find("#workspace-script"));
  await window.session.type(area, paragraphs.join(ENTER + ENTER));
  await chooseFirstStyle("#workspace-style");
  await press(`//h2[@id="project-info-title"]`, "the card title");
  await pressButton("智能分镜");
  await waitForText("#shot-list-title", `镜头（${shots}）`, 60000);
}

// The balance line of the user menu in the top bar, opened and closed as a person would.
// Buys the monthly plan from the account menu's 充值 link; the stand-in pays it at once.
export async function buyMonthlyPlan() {
  await pressLink("充值");
  await waitForLocation("/billing");
  await press(`//button[.//span[@class="billing-plan-credits" and normalize-space()="到账 12900 积分"]]`, "the monthly plan");
  await pressButton("立即充值 ¥129");
  await waitFor("the recharge", async () => (await textsOf(".billing-amount")).includes("+12900"), 30000);
}

export async function menuBalance() {
  await press(`//button[contains(@class, "user-menu-trigger")]`, "the user menu");
  const text = await waitFor("the balance line", async () => (await textsOf(".user-menu-balance > span"))[0] ?? null);
  return text.replace(/\s+/g, " ").trim();
}

export async function closeMenu() {
  await press(`//button[contains(@class, "user-menu-trigger")]`, "the user menu");
  await waitFor("the closed menu", async () => (await textsOf(".user-menu-panel")).length === 0);
}

// The styles' picker of the page: chooses the first built-in style.
export async function chooseFirstStyle(triggerCss = "") {
  await press(`//button[starts-with(@aria-label, "画风，")]`, "the style picker");
  const name = await waitFor("a built-in style", async () => (await textsOf("[role=dialog] .style-option-name"))[0] ?? null);
  await press(`//*[@role="dialog"]//button[@aria-label=${xpathLiteral(`选择${name}`)}]`, `the style ${name}`);
  await waitFor("the chosen style", async () => (await textsOf(`${triggerCss} .picker-trigger-value`)).includes(name));
  return name;
}
