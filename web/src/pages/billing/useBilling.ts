import { useCallback, useEffect, useRef, useState } from "react";
import { useAuth } from "../../auth/AuthProvider";
import { errorText, toastError } from "../../features/errorText";
import { emitToast } from "../../ipc";
import { openExternal } from "../../ipc/commands";
import { createOrder, getOrder, listOrders, listTransactions, syncPayments } from "./billingCloud";
import { DEFAULT_PLAN, type Order, type PlanKey, type TransactionPage } from "./billingRules";
import { useAlive } from "../../shell/useAlive";

export const ORDER_POLL_MS = 2000;
const FAILED = "操作失败";

export interface OpenOrder {
  order: Order;
  payUrl: string | null;
}

// The orders, the credit history and the one open order of the billing page. The open order lives
// only here: leaving or reloading the page forgets it and stops its polling.
export function useBilling() {
  const { refreshUser } = useAuth();
  const [orders, setOrders] = useState<Order[] | null>(null);
  const [ordersFailed, setOrdersFailed] = useState(false);
  const [transactions, setTransactions] = useState<TransactionPage | null>(null);
  const [transactionsFailed, setTransactionsFailed] = useState(false);
  const [page, setPage] = useState(1);
  const [plan, setPlan] = useState<PlanKey>(DEFAULT_PLAN);
  const [openOrder, setOpenOrder] = useState<OpenOrder | null>(null);
  const [ordering, setOrdering] = useState(false);
  const [checking, setChecking] = useState(false);
  const alive = useAlive();
  const open = useRef<OpenOrder | null>(null);
  const poll = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const pageShown = useRef(false);

  // A failed load says so instead of showing an empty list; orders shown before stay.
  const loadOrders = useCallback(async () => {
    try {
      const list = await listOrders();
      if (!alive.current) return;
      setOrders(list);
      setOrdersFailed(false);
    } catch {
      if (alive.current) setOrdersFailed(true);
    }
  }, [alive]);

  // A failed first page says so in the list; a failed later page leaves the shown one, with a toast.
  const loadTransactions = useCallback(
    async (n: number) => {
      try {
        const answer = await listTransactions(n);
        if (!alive.current) return;
        pageShown.current = true;
        setTransactions(answer);
        setPage(answer.page);
        setTransactionsFailed(false);
      } catch (error) {
        if (!alive.current) return;
        setTransactionsFailed(true);
        if (pageShown.current) toastError(errorText(error, FAILED));
      }
    },
    [alive],
  );

  const reloadLists = useCallback(
    () => Promise.all([loadOrders(), loadTransactions(1)]),
    [loadOrders, loadTransactions],
  );

  const forgetOrder = useCallback(() => {
    clearInterval(poll.current);
    poll.current = undefined;
    open.current = null;
    if (alive.current) setOpenOrder(null);
  }, [alive]);

  useEffect(() => {
    const start = setTimeout(() => void reloadLists(), 0);
    return () => {
      clearTimeout(start);
      clearInterval(poll.current);
    };
  }, [reloadLists]);

  const isOpen = (order: Order) => open.current?.order.id === order.id;

  const startPolling = (order: Order) => {
    clearInterval(poll.current);
    let waiting = false;
    poll.current = setInterval(() => {
      if (waiting) return;
      waiting = true;
      getOrder(order.id).then(
        (answer) => {
          waiting = false;
          if (!alive.current || !isOpen(order)) return;
          if (answer.status === "paid") {
            forgetOrder();
            refreshUser().catch(() => undefined);
            void reloadLists();
          } else if (answer.status === "failed") {
            forgetOrder();
            toastError("支付失败，请重试");
          } else {
            open.current = { ...open.current!, order: answer };
            setOpenOrder(open.current);
          }
        },
        () => {
          waiting = false;
        },
      );
    }, ORDER_POLL_MS);
  };

  const openPaymentPage = async (payUrl: string) => {
    try {
      await openExternal(payUrl);
    } catch (error) {
      toastError(errorText(error, FAILED));
    }
  };

  const buy = async () => {
    if (ordering || open.current) return;
    setOrdering(true);
    try {
      const created = await createOrder(plan);
      if (!alive.current) return;
      const payUrl = created.charge?.pay_url || null;
      open.current = { order: created.order, payUrl };
      setOpenOrder(open.current);
      startPolling(created.order);
      if (payUrl) await openPaymentPage(payUrl);
    } catch (error) {
      toastError(errorText(error, FAILED));
    } finally {
      if (alive.current) setOrdering(false);
    }
  };

  const checkPayment = async () => {
    const current = open.current;
    if (!current || checking) return;
    setChecking(true);
    try {
      await syncPayments();
      const answer = await getOrder(current.order.id);
      if (!alive.current || !isOpen(current.order)) return;
      if (answer.status === "paid") {
        forgetOrder();
        emitToast({ type: "success", message: `充值成功，已到账 ${answer.amount} 积分` });
        // The payment went through; a balance that cannot be read now shows at the next load.
        await refreshUser().catch(() => undefined);
        await reloadLists();
      } else {
        emitToast({ type: "info", message: "暂未检测到支付，若已付款请稍等几秒再试" });
      }
    } catch (error) {
      toastError(errorText(error, FAILED));
    } finally {
      if (alive.current) setChecking(false);
    }
  };

  return {
    orders,
    ordersFailed,
    transactions,
    transactionsFailed,
    page,
    plan,
    setPlan,
    openOrder,
    ordering,
    checking,
    buy,
    checkPayment,
    reopenPayment: () => openOrder?.payUrl && void openPaymentPage(openOrder.payUrl),
    cancelOrder: forgetOrder,
    showPage: (n: number) => void loadTransactions(n),
    reloadLists: () => void reloadLists(),
  };
}
