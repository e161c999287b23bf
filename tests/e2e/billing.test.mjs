// Buying credits in the real window against the cloud stand-in the pages were built for: a plan is
// chosen, the payment page is handed to the system's opener, the order is paid, the balance in the
// top bar grows and the recharge shows in the history. Screenshots go to build/e2e/billing-*.png.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { assertAccessibleAt, press, pressButton, pressLink, waitForLocation } from "./lib/driving.mjs";
import { closeMenu, menuBalance, registerAccount, screenshot, startJourneyWindow, textsOf } from "./lib/journeys.mjs";
import { waitFor } from "./lib/pages.mjs";
import { step } from "./lib/window.mjs";

const PHONE = "13700001111";

let window;

function openedUrls() {
  return readFileSync(window.openerLog, "utf8").split("\n").filter(Boolean);
}

before(async () => {
  ({ window } = await startJourneyWindow());
});

after(async () => {
  await window?.stop();
});

describe("buying credits", () => {
  it("a new account starts with its gift in the top bar and the history", () =>
    step(window, "billing-start", async () => {
      await registerAccount(PHONE, "充值用户", "图片创作");
      assert.equal(await menuBalance(), "余额 100 积分");
      await screenshot("billing-01-balance-before");
      await closeMenu();
      await pressLink("充值");
      await waitForLocation("/billing");
      await waitFor("the history", async () => (await textsOf(".billing-row-title")).includes("注册赠送"));
      assert.deepEqual(await textsOf(".billing-amount"), ["+100"]);
      assert.deepEqual(await textsOf(".billing-plan.is-chosen .billing-plan-price"), ["¥249/ 次"]);
      await screenshot("billing-02-plans");
      await assertAccessibleAt(1280, 800, "billing-02-plans");
      await screenshot("billing-03-history", `//section[@aria-labelledby="billing-history-title"]`);
    }));

  it("orders a plan and hands its payment page to the opener", () =>
    step(window, "billing-order", async () => {
      await press(`//button[.//span[@class="billing-plan-credits" and normalize-space()="到账 12900 积分"]]`, "the monthly plan");
      await pressButton("立即充值 ¥129");
      const summary = await waitFor("the open order", async () => (await textsOf(".billing-order-panel p"))[1] ?? null);
      assert.equal(summary, "实付 ¥129.00 · 到账 12900 积分 · 状态：等待支付");
      const orderNo = (await textsOf(".billing-order-panel .billing-order-no"))[0];
      assert.match(orderNo, /^订单号 KV\d+$/);
      const [opened] = await waitFor("the payment page opened", () => (openedUrls().length ? openedUrls() : null));
      assert.match(opened, new RegExp(`^${window.cloudApi.replaceAll(".", "\\.")}/billing/pay/[0-9a-f]+$`));
      const page = await fetch(opened);
      assert.equal(page.status, 200);
      assert.ok((await page.text()).includes(orderNo.replace("订单号 ", "")), "the payment page names the order");
      await screenshot("billing-04-open-order", `//section[@aria-label="当前订单"]`);
    }));

  it("sees the order paid, the balance grown and the recharge listed", () =>
    step(window, "billing-paid", async () => {
      await waitFor("the paid order", async () => (await textsOf(".billing-order-panel")).length === 0, 30000);
      await waitFor("the recharge in the history", async () => (await textsOf(".billing-amount")).includes("+12900"));
      assert.deepEqual(await textsOf(".billing-row-title"), ["充值", "注册赠送"]);
      assert.match((await textsOf(".billing-row-main .muted-line"))[0], / · 月度档充值$/);
      assert.deepEqual(await textsOf(".billing-row-balance"), ["余额 13000", "余额 100"]);
      assert.deepEqual(await textsOf(".billing-status"), ["已支付"]);
      assert.deepEqual(await textsOf(".billing-row-price"), ["¥129.00"]);
      assert.deepEqual(await textsOf(".billing-buy"), ["立即充值 ¥129"]);
      await screenshot("billing-05-paid", `//section[@aria-labelledby="billing-history-title"]`);
      assert.equal(await menuBalance(), "余额 13000 积分");
      await screenshot("billing-06-balance-after");
      await closeMenu();
    }));
});
