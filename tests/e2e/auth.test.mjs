// Registration, sign-out and sign-in in the real window, against a cloud stand-in the pages are
// pointed at. One account goes through the steps in order.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "./lib/pages.mjs";
import { artifactDir, startWindow, step } from "./lib/window.mjs";

const PHONE = "13912345678";
const PASSWORD = "kivo-e2e-pass";
const NICKNAME = "测试创作者";

let window;

function session() {
  return window.session;
}

function location() {
  return session().execute("return location.pathname + location.search");
}

function waitForLocation(expected) {
  return waitFor(`the page ${expected}`, async () => (await location()) === expected);
}

// The text of the first element matching `css`, or null while there is none.
function textOf(css) {
  return session().execute(
    `const element = document.querySelector(arguments[0]);
     return element ? element.textContent : null;`,
    [css],
  );
}

async function waitForText(css, expected) {
  let seen = null;
  try {
    await waitFor(`"${expected}" in ${css}`, async () => (seen = await textOf(css)) === expected);
  } catch {
    throw new Error(`timed out waiting for "${expected}" in ${css}; it shows ${JSON.stringify(seen)}`);
  }
}

function xpathLiteral(text) {
  return `"${text.replaceAll('"', "")}"`;
}

// Clicks an element once it is there and enabled.
async function press(xpath, what) {
  const element = await waitFor(what, async () => {
    const found = await session().findByXPath(xpath);
    const enabled = await session().execute(
      `const e = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;
       return Boolean(e) && !e.disabled;`,
      [xpath],
    );
    return enabled ? found : null;
  });
  await session().click(element);
}

function pressButton(label) {
  return press(`//button[normalize-space()=${xpathLiteral(label)}]`, `the button ${label}`);
}

function pressLink(label) {
  return press(`//a[normalize-space()=${xpathLiteral(label)}]`, `the link ${label}`);
}

function pressCard(name) {
  return press(`//button[@aria-label=${xpathLiteral(name)}]`, `the card ${name}`);
}

async function fill(id, text) {
  const field = await waitFor(`the field #${id}`, () => session().find(`#${id}`));
  await session().clear(field);
  await session().type(field, text);
}

// The code the stand-in wrote to its outbox for this phone and scene.
function smsCode(phone, scene) {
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

// Saves the window once its fonts are loaded and its transitions have ended.
async function saveScreenshot(name) {
  await session().executeAsync(
    `const done = arguments[0];
     const settled = () => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity);
     const start = Date.now();
     const wait = () => settled() || Date.now() - start > 3000
       ? requestAnimationFrame(() => requestAnimationFrame(() => done()))
       : setTimeout(wait, 50);
     document.fonts.ready.then(wait);`,
  );
  mkdirSync(artifactDir, { recursive: true });
  writeFileSync(join(artifactDir, name), await session().screenshot());
}

before(async () => {
  window = await startWindow();
});

after(async () => {
  await window?.stop();
});

describe("signing up and in", () => {
  it("opens on the entry page and shows the sign-in page without the top bar", () =>
    step(window, "sign-in-page", async () => {
      await waitForText(".landing-title", "落笔生格 一键成影");
      await pressLink("登录");
      await waitForLocation("/login");
      await waitForText(".auth-card-title", "欢迎回来");
      assert.equal(await textOf(".auth-card-description"), "登录你的 Mirevale");
      assert.equal(await textOf(".top-bar"), null);
      await saveScreenshot("sign-in.png");
    }));

  it("registers a new account with the SMS code and lands on the entry page", () =>
    step(window, "register", async () => {
      await pressLink("立即注册");
      await waitForLocation("/register");
      await waitForText(".auth-card-title", "创建账号");
      await fill("register-phone", PHONE);
      await pressButton("获取验证码");
      const code = await smsCode(PHONE, "register");
      await waitFor("the resend countdown", async () => /^\d+s 后重发$/.test(await textOf(".code-button")));
      assert.match(await textOf(".form-notice"), /^验证码已发送，\d+ 分钟内有效$/);
      await fill("register-code", code);
      await fill("register-password", PASSWORD);
      await fill("register-nickname", NICKNAME);
      await pressButton("注册并开始");
      await waitForLocation("/");
      await waitForText(".stage-heading h1", "你只管挥洒创意");
      await saveScreenshot("entry.png");
    }));

  it("hands the entry page over to the projects route in the light theme, inside the shell", () =>
    step(window, "hand-over-after-register", async () => {
      await pressCard("进入视频换人");
      await waitForLocation("/projects?tab=replacement");
      await waitForText(".user-menu-name", NICKNAME);
      // The card lies below the fold, so the click scrolled the stage; the new page starts at its
      // top, and a page shorter than the window does not scroll under the top bar.
      const [scrolled, height, windowHeight] = await session().execute(
        "return [scrollY, document.documentElement.scrollHeight, innerHeight]",
      );
      assert.equal(scrolled, 0);
      assert.equal(height, windowHeight);
      assert.equal(await session().execute(`return localStorage.getItem("kivo_theme")`), "light");
      assert.equal(await session().execute(`return document.documentElement.classList.contains("dark")`), false);
      await saveScreenshot("shell.png");
    }));

  it("signs out from the user menu and is sent to the sign-in page", () =>
    step(window, "sign-out", async () => {
      await press(`//button[contains(@class, "user-menu-trigger")]`, "the user menu");
      await press(`//button[@role="menuitem" and normalize-space()="登出"]`, "the sign-out item");
      await waitForLocation("/login");
      await waitForText(".auth-card-title", "欢迎回来");
    }));

  it("shows the cloud's message for a wrong password and lets the user try again", () =>
    step(window, "wrong-password", async () => {
      await fill("login-phone", PHONE);
      await fill("login-password", `${PASSWORD}-wrong`);
      await pressButton("登录");
      await waitForText(".toast-error .toast-message", "手机号或密码错误");
      await saveScreenshot("wrong-password.png");
      await waitFor("the enabled sign-in button", () =>
        session().execute(
          `const b = document.querySelector(".auth-form button[type=submit]");
           return Boolean(b) && !b.disabled && b.textContent === "登录";`,
        ),
      );
      assert.equal(await location(), "/login");
    }));

  it("signs in and reaches the entry page and its hand-over", () =>
    step(window, "sign-in", async () => {
      await fill("login-password", PASSWORD);
      await pressButton("登录");
      await waitForLocation("/");
      await waitForText(".stage-heading h1", "你只管挥洒创意");
      await pressCard("进入图片创作");
      await waitForLocation("/projects?tab=image");
      await waitForText(".user-menu-name", NICKNAME);
    }));

  it("shows a toast under the top bar, leaving its links and the user menu free", () =>
    step(window, "toast-placement", async () => {
      await press(`//button[contains(@class, "user-menu-trigger")]`, "the user menu");
      await press(`//button[@aria-label="刷新积分余额"]`, "the balance refresh");
      // What a click at the middle of each would hit while the toast shows.
      const covered = await session().executeAsync(
        `const done = arguments[0]; const start = Date.now();
         const targets = () => [
           ...[...document.querySelectorAll(".top-bar a")].filter((a) => ["角色库", "画风库", "充值"].includes(a.textContent.trim())),
           document.querySelector(".user-menu-trigger"),
           ...document.querySelectorAll(".user-menu-panel button"),
         ];
         const check = () => {
           if (!document.querySelector(".toast")) return Date.now() - start > 20000 ? done(["no toast"]) : setTimeout(check, 20);
           done(targets().filter((target) => {
             const box = target.getBoundingClientRect();
             const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
             return !target.contains(hit);
           }).map((target) => target.textContent.trim() || target.getAttribute("aria-label")));
         };
         check();`,
      );
      assert.deepEqual(covered, []);
      await saveScreenshot("toast.png");
      await session().execute(`document.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape"}))`);
      await pressLink("角色库");
      await waitForLocation("/characters");
    }));
});
