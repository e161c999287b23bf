// Registration, sign-out and sign-in in the real window, against a cloud stand-in the pages are
// pointed at. One account goes through the steps in order.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  assertAccessibleAt,
  fill,
  location,
  press,
  pressButton,
  pressCard,
  pressLink,
  saveScreenshot,
  smsCode,
  textOf,
  useWindow,
  waitForLocation,
  waitForText,
} from "./lib/driving.mjs";
import { waitFor } from "./lib/pages.mjs";
import { startWindow, step } from "./lib/window.mjs";

const PHONE = "13912345678";
const PASSWORD = "kivo-e2e-pass";
const NICKNAME = "测试创作者";

let window;

before(async () => {
  window = await startWindow();
  useWindow(window);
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
      const [scrolled, height, windowHeight] = await window.session.execute(
        "return [scrollY, document.documentElement.scrollHeight, innerHeight]",
      );
      assert.equal(scrolled, 0);
      assert.equal(height, windowHeight);
      assert.equal(await window.session.execute(`return localStorage.getItem("kivo_theme")`), "light");
      assert.equal(await window.session.execute(`return document.documentElement.classList.contains("dark")`), false);
      await saveScreenshot("shell.png");
      await assertAccessibleAt(1280, 800, "shell.png");
    }));

  it("signs out from the user menu and is sent to the sign-in page", () =>
    step(window, "sign-out", async () => {
      await press(`//button[contains(@class, "user-menu-trigger")]`, "the user menu");
      await press(`//div[@class="user-menu-panel"]//button[normalize-space()="登出"]`, "the sign-out item");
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
        window.session.execute(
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
      const covered = await window.session.executeAsync(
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
      await window.session.execute(`document.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape"}))`);
      await pressLink("角色库");
      await waitForLocation("/characters");
    }));
});
