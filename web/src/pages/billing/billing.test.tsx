import { act, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setTokens } from "../../ipc";
import { FakeBridge, type CoreHandlers } from "../../test/fakeBridge";
import { FakeCloud, makeToken, type CloudAnswer, type CloudCall } from "../../test/fakeCloud";
import { renderInShell } from "../../test/renderShell";
import { recordToasts, toastTexts, typist } from "../workspace/testFixtures";
import {
  amountText,
  localDateTime,
  orderSummary,
  transactionLine,
  type CreditTransaction,
  type Order,
} from "./billingRules";
import { BillingPage } from "./BillingPage";

// refreshUser answers for itself; these tests make it fail where a failure is to be shown.
const auth = vi.hoisted(() => ({ refreshFails: false }));
vi.mock("../../auth/AuthProvider", async (importOriginal) => {
  const real = await importOriginal<typeof import("../../auth/AuthProvider")>();
  const useAuth = () => {
    const value = real.useAuth();
    return auth.refreshFails ? { ...value, refreshUser: () => Promise.reject(new Error("offline")) } : value;
  };
  return { ...real, useAuth };
});

const PAY_URL = "https://pay.example.org/cashier/o-1";
const PLAN_FEN: Record<string, number> = { monthly: 12900, quarterly: 24900, yearly: 89900 };

function order(fields: Partial<Order> = {}): Order {
  return { id: "o-1", order_no: "KV20260101000001", amount: 24900, status: "pending", ...fields };
}

function entry(fields: Partial<CreditTransaction> & { id: string }): CreditTransaction {
  return { kind: "recharge", amount_fen: 100, balance_after_fen: 100, created_at: "2026-03-01T08:05:00Z", ...fields };
}

type Routes = Record<string, CloudAnswer | ((call: CloudCall) => CloudAnswer)>;

function openBilling(routes: Routes = {}, core: CoreHandlers = {}) {
  let balance = 100;
  const cloud = new FakeCloud()
    .on("GET /auth/me", () => ({
      body: { id: "user-1", phone: "13800001234", nickname: "小明", entitlement: { balance_fen: balance } },
    }))
    .on("GET /billing/orders", { body: [] })
    .on("GET /billing/transactions?page=1&per=10", { body: { items: [], page: 1, pages_total: 1 } })
    .on("POST /billing/orders", (call) => ({
      body: { order: order({ amount: PLAN_FEN[(call.body as { plan: string }).plan] }), charge: { pay_url: PAY_URL } },
    }))
    .on("POST /billing/sync", { body: { synced: 0 } });
  for (const [route, answer] of Object.entries(routes)) cloud.on(route, answer);
  cloud.install();
  const bridge = new FakeBridge().on("open_external", () => null);
  bridge.onAll(core);
  bridge.install();
  setTokens(makeToken(3600), "refresh");
  const view = renderInShell(<BillingPage />, "/billing");
  return { cloud, bridge, view, u: typist(), credit: (fen: number) => (balance += fen) };
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  auth.refreshFails = false;
});

describe("billing texts", () => {
  it("an order of ¥129.00 pays 129.00 and brings 12900 credits", () => {
    expect(orderSummary(order({ amount: 12900 }))).toBe("实付 ¥129.00 · 到账 12900 积分 · 状态：等待支付");
    expect(orderSummary(order({ amount: 12950, status: "expired" }))).toBe(
      "实付 ¥129.50 · 到账 12950 积分 · 状态：expired",
    );
  });

  it.each([
    [-300, "−300", "destructive"],
    [500, "+500", "success"],
  ])("an amount of %s shows %s", (fen, text, tone) => {
    expect(amountText(fen)).toEqual({ text, tone });
  });

  it.each([
    ["an empty note gives way to the reason", { note: "", reason: "生成失败退回" }, " · 生成失败退回"],
    ["the note first", { note: "季度档", reason: "r", plan: "p" }, " · 季度档"],
    ["the plan last", { plan: "monthly" }, " · monthly"],
    ["no texts", { plan: 3 }, ""],
    ["no meta", null, ""],
  ])("%s", (_name, meta, suffix) => {
    const line = transactionLine(entry({ id: "t", meta }));
    expect(line).toBe(localDateTime("2026-03-01T08:05:00Z") + suffix);
  });

  it("dates are local and an unreadable date is shown as it came", () => {
    expect(localDateTime("2026-03-01T08:05:00Z")).toMatch(/^2026-03-0[12] \d\d:\d5$/);
    expect(localDateTime("昨天")).toBe("昨天");
  });
});

describe("the billing page", () => {
  it("buys the chosen plan, opens the payment page and follows the order until it is paid", async () => {
    let polls = 0;
    const { cloud, bridge, u, credit } = openBilling({
      "GET /billing/orders/o-1": () => {
        polls += 1;
        if (polls === 2) return { status: 503, body: { message: "服务繁忙" } };
        if (polls < 3) return { body: order() };
        credit(12900);
        return { body: order({ amount: 12900, status: "paid" }) };
      },
    });
    expect(await screen.findByText("暂无流水 · 注册赠送、充值与生成扣费都会记录在这里")).toBeInTheDocument();
    expect(screen.getByText("暂无充值记录 · 选择上方档位充值后，记录会显示在这里")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /^¥249.*到账 24900 积分$/ })).toHaveAttribute("aria-pressed", "true");
    await u.click(screen.getByRole("button", { name: /^¥129.*到账 12900 积分$/ }));
    await u.click(screen.getByRole("button", { name: "立即充值 ¥129" }));
    expect(cloud.callsTo("POST /billing/orders")[0].body).toEqual({ plan: "monthly" });
    await waitFor(() => expect(bridge.callsOf("open_external")[0]).toEqual({ url: PAY_URL }));
    const panel = screen.getByRole("region", { name: "当前订单" });
    expect(within(panel).getByText("订单号 KV20260101000001")).toBeInTheDocument();
    expect(within(panel).getByText("实付 ¥129.00 · 到账 12900 积分 · 状态：等待支付")).toBeInTheDocument();

    cloud.on("GET /billing/orders", { body: [order({ amount: 12900, status: "paid" })] });
    cloud.on("GET /billing/transactions?page=1&per=10", {
      body: {
        items: [entry({ id: "t-1", amount_fen: 12900, balance_after_fen: 13000, meta: { note: "月度充值" } })],
        page: 1,
        pages_total: 1,
      },
    });
    await tick(2000);
    await tick(2000);
    expect(screen.getByRole("region", { name: "当前订单" })).toBeInTheDocument();
    await tick(2000);
    await waitFor(() => expect(screen.queryByRole("region", { name: "当前订单" })).toBeNull());
    expect(await screen.findByText("+12900")).toBeInTheDocument();
    expect(screen.getByText("已支付")).toBeInTheDocument();
    expect(screen.getByText("¥129.00")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: /小明/ }));
    expect(screen.getByText("13000")).toBeInTheDocument();
    await tick(4000);
    expect(polls).toBe(3);
  });

  it("我已完成支付 before paying says so and polling goes on; after paying it credits and stops", async () => {
    let paid = false;
    const shown = recordToasts();
    const { cloud, u } = openBilling({
      "GET /billing/orders/o-1": () => ({ body: order({ status: paid ? "paid" : "pending" }) }),
    });
    await u.click(await screen.findByRole("button", { name: "立即充值 ¥249" }));
    await u.click(await screen.findByRole("button", { name: "我已完成支付" }));
    await waitFor(() => expect(shown()).toContain("info:暂未检测到支付，若已付款请稍等几秒再试"));
    expect(cloud.callsTo("POST /billing/sync")).toHaveLength(1);
    await tick(2000);
    expect(cloud.callsTo("GET /billing/orders/o-1").length).toBeGreaterThan(1);
    paid = true;
    await u.click(screen.getByRole("button", { name: "我已完成支付" }));
    await waitFor(() => expect(shown()).toContain("success:充值成功，已到账 24900 积分"));
    expect(screen.getByRole("button", { name: "立即充值 ¥249" })).toBeEnabled();
    const asked = cloud.callsTo("GET /billing/orders/o-1").length;
    await tick(6000);
    expect(cloud.callsTo("GET /billing/orders/o-1")).toHaveLength(asked);
  });

  it("an open order is asked no more once the page is left", async () => {
    const { cloud, view, u } = openBilling({ "GET /billing/orders/o-1": { body: order() } });
    await u.click(await screen.findByRole("button", { name: "立即充值 ¥249" }));
    await tick(2000);
    const asked = cloud.callsTo("GET /billing/orders/o-1").length;
    expect(asked).toBeGreaterThan(0);
    view.unmount();
    await tick(6000);
    expect(cloud.callsTo("GET /billing/orders/o-1")).toHaveLength(asked);
  });

  it("a failed payment ends the order with the toast; 取消 forgets it without asking the cloud", async () => {
    const { cloud, u } = openBilling({ "GET /billing/orders/o-1": { body: order({ status: "failed" }) } });
    await u.click(await screen.findByRole("button", { name: "立即充值 ¥249" }));
    await tick(2000);
    await waitFor(() => expect(toastTexts()).toContain("error:支付失败，请重试"));
    expect(screen.queryByRole("region", { name: "当前订单" })).toBeNull();

    cloud.on("GET /billing/orders/o-1", { body: order() });
    await u.click(screen.getByRole("button", { name: "立即充值 ¥249" }));
    await u.click(await screen.findByRole("button", { name: "取消" }));
    const asked = cloud.callsTo("GET /billing/orders/o-1").length;
    await tick(4000);
    expect(cloud.callsTo("GET /billing/orders/o-1")).toHaveLength(asked);
    expect(cloud.calls.filter((call) => call.method === "DELETE")).toHaveLength(0);
  });

  it("a refused order shows the cloud's words and opens nothing", async () => {
    const { bridge, u } = openBilling({
      "POST /billing/orders": { status: 400, body: { message: "充值档位无效", code: "invalid_plan" } },
    });
    await u.click(await screen.findByRole("button", { name: "立即充值 ¥249" }));
    await waitFor(() => expect(toastTexts()).toContain("error:充值档位无效"));
    expect(screen.getByRole("button", { name: "立即充值 ¥249" })).toBeEnabled();
    expect(bridge.callsOf("open_external")).toHaveLength(0);
  });

  it("a payment page that cannot open keeps the order, which can be opened again", async () => {
    let opens = 0;
    const { bridge, u } = openBilling(
      { "GET /billing/orders/o-1": { body: order() } },
      {
        open_external: () => {
          opens += 1;
          if (opens === 1) throw { message: "打开链接失败: 没有可用的浏览器", code: "error" };
          return null;
        },
      },
    );
    await u.click(await screen.findByRole("button", { name: "立即充值 ¥249" }));
    await waitFor(() => expect(toastTexts()).toContain("error:打开链接失败: 没有可用的浏览器"));
    await u.click(screen.getByRole("button", { name: "重新打开支付页" }));
    await waitFor(() => expect(bridge.callsOf("open_external")).toHaveLength(2));
  });

  it("pages through the credit history; a failed page leaves the shown one", async () => {
    const page = (n: number) => ({
      body: {
        items: [entry({ id: `t-${n}`, kind: n === 1 ? "video_charge" : "made_up_kind", amount_fen: -300 * n })],
        page: n,
        pages_total: 3,
      },
    });
    const { cloud, u } = openBilling({
      "GET /billing/transactions?page=1&per=10": page(1),
      "GET /billing/transactions?page=2&per=10": page(2),
      "GET /billing/transactions?page=3&per=10": { status: 500, body: {} },
    });
    expect(await screen.findByText("视频扣费")).toBeInTheDocument();
    expect(screen.getByText("−300")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "上一页" })).toBeDisabled();
    expect(screen.getByText("1 / 3")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "下一页" }));
    expect(await screen.findByText("made_up_kind")).toBeInTheDocument();
    expect(screen.getByText("2 / 3")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "下一页" }));
    await waitFor(() => expect(cloud.callsTo("GET /billing/transactions?page=3&per=10")).toHaveLength(1));
    await waitFor(() => expect(toastTexts().filter((text) => text.startsWith("error:"))).toHaveLength(1));
    expect(screen.getByText("2 / 3")).toBeInTheDocument();
    expect(screen.getByText("−600")).toBeInTheDocument();
  });

  it("with the cloud down both lists say they failed, and load again when asked", async () => {
    let down = true;
    const { u } = openBilling({
      "GET /billing/orders": () => (down ? { status: 503, body: {} } : { body: [order({ status: "paid" })] }),
      "GET /billing/transactions?page=1&per=10": () =>
        down ? { status: 503, body: {} } : { body: { items: [entry({ id: "t-1" })], page: 1, pages_total: 1 } },
    });
    const orders = within(await screen.findByRole("region", { name: "充值记录" }));
    const history = within(screen.getByRole("region", { name: "积分流水" }));
    expect(await orders.findByText("充值记录加载失败，请检查网络后重试")).toBeInTheDocument();
    expect(await history.findByText("积分流水加载失败，请检查网络后重试")).toBeInTheDocument();
    expect(screen.queryByText(/暂无充值记录/)).toBeNull();
    expect(screen.queryByText("加载中…")).toBeNull();
    expect(toastTexts()).toEqual([]);
    down = false;
    await u.click(orders.getByRole("button", { name: "重新加载" }));
    expect(await orders.findByText("已支付")).toBeInTheDocument();
    expect(await history.findByText("余额 100")).toBeInTheDocument();
  });

  it("a paid order whose balance cannot be read afterwards shows the success alone", async () => {
    let paid = false;
    auth.refreshFails = true;
    const shown = recordToasts();
    const { cloud, u } = openBilling({
      "GET /billing/orders/o-1": () => ({ body: order({ status: paid ? "paid" : "pending" }) }),
    });
    await u.click(await screen.findByRole("button", { name: "立即充值 ¥249" }));
    await screen.findByRole("button", { name: "我已完成支付" });
    paid = true;
    await u.click(screen.getByRole("button", { name: "我已完成支付" }));
    await waitFor(() => expect(shown()).toContain("success:充值成功，已到账 24900 积分"));
    await waitFor(() => expect(cloud.callsTo("GET /billing/orders").length).toBeGreaterThan(1));
    await tick(100);
    expect(shown().filter((text) => text.startsWith("error:"))).toEqual([]);
  });

  it("a subscription refusal on this page comes as the core's words, without the prompt", async () => {
    const { bridge, u } = openBilling(
      { "GET /billing/orders/o-1": { body: order() } },
      {
        open_external: () => {
          throw { message: "当前套餐不支持此功能", code: "subscription_required" };
        },
      },
    );
    await u.click(await screen.findByRole("button", { name: "立即充值 ¥249" }));
    await waitFor(() => expect(toastTexts()).toContain("error:当前套餐不支持此功能"));
    expect(bridge.callsOf("open_external")).toHaveLength(1);
  });
});
