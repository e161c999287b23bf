// Drives the pages of the window the way a person does: clicks, typing and what the screen shows.
// Every wait is a bounded poll. A test file calls useWindow once its window has started.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { assertAccessible } from "./access.mjs";
import { waitFor } from "./pages.mjs";
import { artifactDir } from "./window.mjs";

let window;

export function useWindow(started) {
  window = started;
}

function session() {
  return window.session;
}

export function location() {
  return session().execute("return location.pathname + location.search");
}

export function waitForLocation(expected) {
  return waitFor(`the page ${expected}`, async () => (await location()) === expected);
}

// The text of the first element matching `css`, or null while there is none.
export function textOf(css) {
  return session().execute(
    `const element = document.querySelector(arguments[0]);
     return element ? element.textContent : null;`,
    [css],
  );
}

export async function waitForText(css, expected, timeoutMs) {
  let seen = null;
  try {
    await waitFor(`"${expected}" in ${css}`, async () => (seen = await textOf(css)) === expected, timeoutMs);
  } catch {
    throw new Error(`timed out waiting for "${expected}" in ${css}; it shows ${JSON.stringify(seen)}`);
  }
}

export function xpathLiteral(text) {
  return `"${text.replaceAll('"', "")}"`;
}

// Clicks an element once it is there and enabled.
export async function press(xpath, what, timeoutMs) {
  const element = await waitFor(
    what,
    async () => {
      const found = await session().findByXPath(xpath);
      const enabled = await session().execute(
        `const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
         return Boolean(e) && !e.disabled;`,
        [xpath],
      );
      return enabled ? found : null;
    },
    timeoutMs,
  );
  // Sticky bars cover the top of the window; WebDriver would scroll the element under them.
  await session().execute(`document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.scrollIntoView({ block: "center" });`, [xpath]);
  await session().click(element);
}

export function pressButton(label, timeoutMs) {
  return press(`//button[normalize-space()=${xpathLiteral(label)}]`, `the button ${label}`, timeoutMs);
}

export function pressLink(label) {
  return press(`//a[normalize-space()=${xpathLiteral(label)}]`, `the link ${label}`);
}

export function pressCard(name) {
  return press(`//button[.//span[@class="stage-card-enter" and normalize-space()=${xpathLiteral(name)}]]`, `the card ${name}`);
}

export async function fill(id, text) {
  const field = await waitFor(`the field #${id}`, () => session().find(`#${id}`));
  await session().clear(field);
  await session().type(field, text);
}

// The code the stand-in wrote to its outbox for this phone and scene.
export function smsCode(phone, scene) {
  return waitFor(`the SMS code for ${phone}`, () => {
    let outbox = "";
    try {
      outbox = readFileSync(join(window.cloudData, "sms.log"), "utf8");
    } catch {
      return null;
    }
    const codes = [...outbox.matchAll(/^短信验证码 \[(\S+)\] (\d+): (\d{6})/gm)]
      .filter(([, lineScene, linePhone]) => lineScene === scene && linePhone === phone)
      .map(([, , , code]) => code);
    return codes.at(-1) ?? null;
  });
}

// One press of Tab on whatever has the focus, as from the keyboard.
export async function pressTab() {
  await session().type(await session().activeElement(), "\uE004");
}

// Saves the window once its fonts and pictures are loaded and its transitions have ended, after
// checking that what it shows is usable by keyboard and screen reader.
export async function saveScreenshot(name) {
  await session().executeAsync(
    `const done = arguments[0];
     const settled = () => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity)
       && [...document.images].every((image) => image.complete);
     const start = Date.now();
     const wait = () => settled() || Date.now() - start > 3000
       ? requestAnimationFrame(() => requestAnimationFrame(() => done()))
       : setTimeout(wait, 50);
     document.fonts.ready.then(wait);`,
  );
  await assertAccessible(session(), name);
  mkdirSync(artifactDir, { recursive: true });
  writeFileSync(join(artifactDir, name), await session().screenshot());
}

// The same check with the window at another size, for a state whose layout changes with the
// width; the window gets its size back after.
export async function assertAccessibleAt(width, height, name) {
  const before = await session().windowRect();
  await resizeWindow(width, height);
  try {
    await assertAccessible(session(), `${name} at ${width}×${height}`);
  } finally {
    await resizeWindow(before.width, before.height);
  }
}

// Drags with the mouse from the middle of one element to a point of another: `towards` is the
// height fraction of the target where the button is let go (0.5 is its middle). The page is first
// scrolled so that both points are on screen below the top bar. The web view's drag and drop
// follows the display's own pointer, which WebDriver's synthetic events do not move, so the
// pointer of the virtual display is moved instead.
export async function drag(fromXPath, toXPath, towards = 0.5) {
  await waitFor(`the drag start ${fromXPath}`, () => session().findByXPath(fromXPath));
  const placed = await session().execute(
    `const [fromXPath, toXPath, towards] = arguments;
     const find = (xpath) => document.evaluate(xpath, document, null, 9, null).singleNodeValue;
     const points = () => {
       const start = find(fromXPath).getBoundingClientRect();
       const target = find(toXPath).getBoundingClientRect();
       return {
         from: [start.left + start.width / 2, start.top + start.height / 2],
         to: [target.left + target.width / 2, target.top + target.height * towards],
       };
     };
     const top = document.querySelector(".top-bar")?.getBoundingClientRect().bottom ?? 0;
     const before = points();
     scrollBy(0, (before.from[1] + before.to[1]) / 2 - (top + innerHeight) / 2);
     const after = points();
     const shown = ([, y]) => y > top && y < innerHeight;
     return { ...after, shown: shown(after.from) && shown(after.to) };`,
    [fromXPath, toXPath, towards],
  );
  if (!placed.shown) throw new Error(`cannot show both ends of the drag at once: ${JSON.stringify(placed)}`);
  const rect = await session().windowRect();
  const [x1, y1] = placed.from.map((v, i) => Math.round(v + (i ? rect.y : rect.x)));
  const [x2, y2] = placed.to.map((v, i) => Math.round(v + (i ? rect.y : rect.x)));
  // prettier-ignore
  const steps = [
    "mousemove", x1, y1, "sleep", 0.2, "mousedown", 1,
    "mousemove", x1 + 6, y1 + 6, "sleep", 0.2,
    "mousemove", Math.round((x1 + x2) / 2), Math.round((y1 + y2) / 2), "sleep", 0.2,
    "mousemove", x2, y2, "sleep", 0.3,
    "mousemove", x2, y2 + 2, "sleep", 0.3,
    "mouseup", 1, "sleep", 0.2,
  ];
  execFileSync("xdotool", steps.map(String), { env: window.env });
}

// Presses the mouse at one point of an element and lets it go at another, both given as
// fractions of its box, through the display's own pointer as a hand on the mouse would.
export async function pointerDrag(xpath, [fromX, fromY], [toX, toY]) {
  await waitFor(`the drag area ${xpath}`, () => session().findByXPath(xpath));
  const box = await session().execute(
    `const element = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
     element.scrollIntoView({ block: "center" });
     const { left, top, width, height } = element.getBoundingClientRect();
     return { left, top, width, height };`,
    [xpath],
  );
  const rect = await session().windowRect();
  const at = (fx, fy) => [Math.round(rect.x + box.left + fx * box.width), Math.round(rect.y + box.top + fy * box.height)];
  const [x1, y1] = at(fromX, fromY);
  const [x2, y2] = at(toX, toY);
  // prettier-ignore
  const steps = [
    "mousemove", x1, y1, "sleep", 0.1, "mousedown", 1,
    "mousemove", Math.round((x1 + x2) / 2), Math.round((y1 + y2) / 2), "sleep", 0.1,
    "mousemove", x2, y2, "sleep", 0.1,
    "mouseup", 1, "sleep", 0.1,
  ];
  execFileSync("xdotool", steps.map(String), { env: window.env });
}

// Sizes the window as a person dragging its corner would, and waits for the page to follow.
export async function resizeWindow(width, height) {
  await session().setWindowRect({ width, height });
  await waitFor(`the window at ${width}×${height}`, async () => {
    const rect = await session().windowRect();
    return rect.width === width && rect.height === height;
  });
}
