import { CheckIcon } from "../../features/icons";
import { Spinner } from "../../shell/icons";
import { PageHeader } from "../../shell/PageHeader";
import { SignedInOnly } from "../library/SignedInOnly";
import {
  amountText,
  kindLabel,
  orderStatusLabel,
  orderSummary,
  planOf,
  PLAN_PERKS,
  PLANS,
  transactionLine,
  yuan,
  type Order,
  type TransactionPage,
} from "./billingRules";
import { useBilling, type OpenOrder } from "./useBilling";
import "./billing.css";

function OpenOrderPanel({
  open,
  checking,
  onReopen,
  onCheck,
  onCancel,
}: {
  open: OpenOrder;
  checking: boolean;
  onReopen: () => void;
  onCheck: () => void;
  onCancel: () => void;
}) {
  return (
    <section className="billing-order-panel" aria-label="当前订单">
      <p className="billing-order-no">订单号 {open.order.order_no}</p>
      <p>{orderSummary(open.order)}</p>
      <p className="muted-line">支付完成后本页会自动刷新余额。若未跳转或已关闭页面，可点下方按钮重新打开。</p>
      <div className="billing-order-actions">
        {open.payUrl && (
          <button type="button" className="btn btn-outline" onClick={onReopen}>
            重新打开支付页
          </button>
        )}
        <button type="button" className="btn btn-primary" disabled={checking} onClick={onCheck}>
          {checking && <Spinner />}
          {checking ? "检查中…" : "我已完成支付"}
        </button>
        <button type="button" className="btn btn-ghost" onClick={onCancel}>
          取消
        </button>
      </div>
    </section>
  );
}

// What a list shows before its first answer: loading, or that the load failed.
function NotLoaded({ what, failed, onRetry }: { what: string; failed: boolean; onRetry: () => void }) {
  if (!failed) return <p className="billing-empty">加载中…</p>;
  return (
    <div className="billing-empty" role="alert">
      <p>{what}加载失败，请检查网络后重试</p>
      <button type="button" className="btn btn-outline btn-sm" onClick={onRetry}>
        重新加载
      </button>
    </div>
  );
}

function TransactionList({
  transactions,
  failed,
  page,
  onPage,
  onRetry,
}: {
  transactions: TransactionPage | null;
  failed: boolean;
  page: number;
  onPage: (n: number) => void;
  onRetry: () => void;
}) {
  if (!transactions) return <NotLoaded what="积分流水" failed={failed} onRetry={onRetry} />;
  if (transactions.items.length === 0)
    return <p className="billing-empty">暂无流水 · 注册赠送、充值与生成扣费都会记录在这里</p>;
  return (
    <>
      <ul className="billing-rows">
        {transactions.items.map((entry) => {
          const amount = amountText(entry.amount_fen);
          return (
            <li key={entry.id} className="billing-row">
              <div className="billing-row-main">
                <p className="billing-row-title">{kindLabel(entry.kind)}</p>
                <p className="muted-line">{transactionLine(entry)}</p>
              </div>
              <span className="muted-line billing-row-balance">余额 {entry.balance_after_fen}</span>
              <span className={`billing-amount is-${amount.tone}`}>{amount.text}</span>
            </li>
          );
        })}
      </ul>
      {transactions.pages_total > 1 && (
        <nav className="billing-pager" aria-label="积分流水分页">
          <button
            type="button"
            className="btn btn-outline btn-sm"
            disabled={page <= 1}
            onClick={() => onPage(page - 1)}
          >
            上一页
          </button>
          <span className="billing-pager-count">
            {page} / {transactions.pages_total}
          </span>
          <button
            type="button"
            className="btn btn-outline btn-sm"
            disabled={page >= transactions.pages_total}
            onClick={() => onPage(page + 1)}
          >
            下一页
          </button>
        </nav>
      )}
    </>
  );
}

function OrderList({ orders, failed, onRetry }: { orders: Order[] | null; failed: boolean; onRetry: () => void }) {
  if (!orders) return <NotLoaded what="充值记录" failed={failed} onRetry={onRetry} />;
  if (orders.length === 0) return <p className="billing-empty">暂无充值记录 · 选择上方档位充值后，记录会显示在这里</p>;
  return (
    <ul className="billing-rows">
      {orders.map((order) => {
        const status = orderStatusLabel(order.status);
        return (
          <li key={order.id} className="billing-row">
            <p className="billing-row-main billing-order-no">{order.order_no}</p>
            <span className="billing-row-price">¥{yuan(order.amount)}</span>
            <span className={`billing-status is-${status.tone}`}>{status.text}</span>
          </li>
        );
      })}
    </ul>
  );
}

function Billing() {
  const billing = useBilling();
  const chosen = planOf(billing.plan);
  return (
    <div className="page billing-page">
      <PageHeader title="积分充值" description="1 元 = 100 积分。生图按张、视频按段扣费，余额永久有效。" />
      <section className="card" aria-labelledby="billing-plans-title">
        <h2 id="billing-plans-title" className="card-title">
          选择充值档位
        </h2>
        <div className="billing-plans">
          {PLANS.map((plan) => {
            const picked = plan.key === billing.plan;
            return (
              <button
                key={plan.key}
                type="button"
                className={`billing-plan${picked ? " is-chosen" : ""}`}
                aria-pressed={picked}
                aria-describedby={`${plan.mark ? `billing-plan-${plan.key}-mark ` : ""}billing-plan-${plan.key}-perks`}
                onClick={() => billing.setPlan(plan.key)}
              >
                {/* Named by the price and credits it shows; the mark and the perks are said after them. */}
                {plan.mark && (
                  <span id={`billing-plan-${plan.key}-mark`} className="badge billing-plan-mark" aria-hidden="true">
                    {plan.mark}
                  </span>
                )}
                <span className="billing-plan-price">
                  ¥{plan.price}
                  <span className="billing-plan-unit">{plan.unit}</span>
                </span>
                <span className="billing-plan-credits">到账 {plan.credits} 积分</span>
                <ul id={`billing-plan-${plan.key}-perks`} className="billing-plan-perks" aria-hidden="true">
                  {PLAN_PERKS.map((perk) => (
                    <li key={perk}>
                      <CheckIcon />
                      {perk}
                    </li>
                  ))}
                </ul>
              </button>
            );
          })}
        </div>
        {billing.openOrder ? (
          <OpenOrderPanel
            open={billing.openOrder}
            checking={billing.checking}
            onReopen={billing.reopenPayment}
            onCheck={() => void billing.checkPayment()}
            onCancel={billing.cancelOrder}
          />
        ) : (
          <button
            type="button"
            className="btn btn-primary btn-lg billing-buy"
            disabled={billing.ordering}
            onClick={() => void billing.buy()}
          >
            {billing.ordering && <Spinner />}
            {billing.ordering ? "下单中…" : `立即充值 ¥${chosen.price}`}
          </button>
        )}
      </section>
      <div className="billing-lists">
        <section className="card" aria-labelledby="billing-history-title">
          <h2 id="billing-history-title" className="card-title">
            积分流水
          </h2>
          <TransactionList
            transactions={billing.transactions}
            failed={billing.transactionsFailed}
            page={billing.page}
            onPage={billing.showPage}
            onRetry={billing.reloadLists}
          />
        </section>
        <section className="card" aria-labelledby="billing-orders-title">
          <h2 id="billing-orders-title" className="card-title">
            充值记录
          </h2>
          <OrderList orders={billing.orders} failed={billing.ordersFailed} onRetry={billing.reloadLists} />
        </section>
      </div>
    </div>
  );
}

export function BillingPage() {
  return (
    <SignedInOnly>
      <Billing />
    </SignedInOnly>
  );
}
