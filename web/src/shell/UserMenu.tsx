import { useEffect, useRef, useState } from "react";
import { useAuth } from "../auth/AuthProvider";
import type { User } from "../auth/types";
import { balanceLabel } from "./balance";
import { FeedbackDialog } from "./FeedbackDialog";
import { ChevronDownIcon, RefreshIcon } from "./icons";
import { toastFailure, useToast } from "./notices";

export function UserMenu({ user }: { user: User }) {
  const { logout, refreshBalance } = useAuth();
  const toast = useToast();
  const [open, setOpen] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    const onPointer = (event: PointerEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const refresh = async () => {
    if (refreshing) return;
    setRefreshing(true);
    try {
      await refreshBalance();
      toast.success("积分已刷新");
    } catch (error) {
      toastFailure(error, "积分刷新失败，请稍后重试");
    } finally {
      setRefreshing(false);
    }
  };

  const closeThen = (action: () => void) => () => {
    setOpen(false);
    action();
  };

  const balance = balanceLabel(user);
  return (
    <div className="user-menu" ref={root}>
      <button type="button" className="user-menu-trigger" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <span className="user-menu-name">{user.nickname || user.phone}</span>
        <ChevronDownIcon />
      </button>
      {open && (
        <div className="user-menu-panel">
          <div className="user-menu-balance">
            <span>
              余额 <span className={balance.low ? "balance-low" : undefined}>{balance.text}</span> 积分
            </span>
            <button
              type="button"
              className="icon-btn"
              disabled={refreshing}
              aria-label={refreshing ? "正在刷新积分余额" : "刷新积分余额"}
              title={refreshing ? "刷新中…" : "刷新积分余额"}
              onClick={() => void refresh()}
            >
              <RefreshIcon className={refreshing ? "is-spinning" : undefined} />
            </button>
          </div>
          <button type="button" className="user-menu-item" onClick={closeThen(() => setFeedbackOpen(true))}>
            反馈建议
          </button>
          <button type="button" className="user-menu-item" onClick={closeThen(logout)}>
            登出
          </button>
        </div>
      )}
      {feedbackOpen && <FeedbackDialog onClose={() => setFeedbackOpen(false)} />}
    </div>
  );
}
