export type PlanKey = "monthly" | "quarterly" | "yearly";

export interface Plan {
  key: PlanKey;
  // Yuan, as the card shows it after "¥".
  price: string;
  unit: string;
  credits: number;
  mark: string | null;
}

export const PLANS: readonly Plan[] = [
  { key: "monthly", price: "129", unit: "/ 次", credits: 12900, mark: null },
  { key: "quarterly", price: "249", unit: "/ 次", credits: 24900, mark: "推荐" },
  { key: "yearly", price: "899", unit: "/ 次", credits: 89900, mark: null },
];

export const DEFAULT_PLAN: PlanKey = "quarterly";
export const PLAN_PERKS = ["余额永久有效", "生成失败自动退回"] as const;

export interface Order {
  id: string;
  order_no: string;
  // Fen, the price paid; the order brings as many credits.
  amount: number;
  status: string;
}

export interface CreditTransaction {
  id: string;
  kind: string;
  amount_fen: number;
  balance_after_fen: number;
  created_at: string;
  meta?: { note?: unknown; reason?: unknown; plan?: unknown } | null;
}

export interface TransactionPage {
  items: CreditTransaction[];
  page: number;
  pages_total: number;
}

export function planOf(key: PlanKey): Plan {
  return PLANS.find((plan) => plan.key === key) ?? PLANS[1];
}

export function yuan(amountFen: number): string {
  return (amountFen / 100).toFixed(2);
}

// The open order's state as its panel words it.
export function openOrderStatus(status: string): string {
  return status === "pending" ? "等待支付" : status;
}

export function orderSummary(order: Order): string {
  return `实付 ¥${yuan(order.amount)} · 到账 ${order.amount} 积分 · 状态：${openOrderStatus(order.status)}`;
}

export type Tone = "success" | "destructive" | null;

export function orderStatusLabel(status: string): { text: string; tone: Tone } {
  if (status === "paid") return { text: "已支付", tone: "success" };
  if (status === "pending") return { text: "待支付", tone: null };
  return { text: status, tone: null };
}

const KIND_LABELS: Record<string, string> = {
  register_gift: "注册赠送",
  invitation_gift: "邀请码赠送",
  legacy_gift: "存量补送",
  recharge: "充值",
  image_charge: "生图扣费",
  product_image_charge: "产品设定图扣费",
  character_image_charge: "人物服饰参考生图扣费",
  video_charge: "视频扣费",
  storyboard_charge: "智能分镜扣费",
  refund: "退款",
  admin_adjust: "后台调整",
};

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? kind;
}

export function transactionNote(meta: CreditTransaction["meta"]): string | null {
  for (const key of ["note", "reason", "plan"] as const) {
    const text = meta?.[key];
    if (typeof text === "string" && text !== "") return text;
  }
  return null;
}

const pad = (n: number) => String(n).padStart(2, "0");

export function localDateTime(text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export function transactionLine(entry: CreditTransaction): string {
  const note = transactionNote(entry.meta);
  const when = localDateTime(entry.created_at);
  return note ? `${when} · ${note}` : when;
}

export function amountText(amountFen: number): { text: string; tone: Tone } {
  if (amountFen > 0) return { text: `+${amountFen}`, tone: "success" };
  return { text: `−${Math.abs(amountFen)}`, tone: "destructive" };
}
