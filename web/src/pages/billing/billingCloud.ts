import { cloudFetch } from "../../ipc";
import type { Order, PlanKey, TransactionPage } from "./billingRules";

export const TRANSACTIONS_PER_PAGE = 10;

export interface CreatedOrder {
  order: Order;
  charge: { pay_url?: string | null };
}

export const listOrders = () => cloudFetch<Order[]>("/billing/orders", { cache: "no-store" });

export const createOrder = (plan: PlanKey) =>
  cloudFetch<CreatedOrder>("/billing/orders", { method: "POST", body: JSON.stringify({ plan }) });

export const getOrder = (id: string) =>
  cloudFetch<Order>(`/billing/orders/${encodeURIComponent(id)}`, { cache: "no-store" });

// Asks the cloud to fetch payment results now instead of waiting for the payment service.
export const syncPayments = () => cloudFetch<unknown>("/billing/sync", { method: "POST" });

export const listTransactions = (page: number) =>
  cloudFetch<TransactionPage>(`/billing/transactions?page=${page}&per=${TRANSACTIONS_PER_PAGE}`, { cache: "no-store" });
