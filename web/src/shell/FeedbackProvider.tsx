import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { dismissToast, getServerSnapshot, getSnapshot, resolveConfirm, subscribe, type Toast } from "../ipc/notices";
import { AlertCircleIcon, CheckCircleIcon, CloseIcon, InfoIcon } from "./icons";
import { ModalDialog } from "./ModalDialog";

function ToastIcon({ type }: { type: Toast["type"] }) {
  if (type === "success") return <CheckCircleIcon className="toast-icon toast-icon-success" />;
  if (type === "error") return <AlertCircleIcon className="toast-icon toast-icon-error" />;
  return <InfoIcon className="toast-icon" />;
}

function ToastItem({ toast }: { toast: Toast }) {
  useEffect(() => {
    if (toast.duration <= 0) return undefined;
    const timer = setTimeout(() => dismissToast(toast.id), toast.duration);
    return () => clearTimeout(timer);
  }, [toast.id, toast.duration]);
  return (
    <div className={`toast toast-${toast.type}`} role={toast.type === "error" ? "alert" : "status"}>
      <ToastIcon type={toast.type} />
      <p className="toast-message">{toast.message}</p>
      {toast.action && (
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          onClick={() => {
            toast.action?.onClick();
            dismissToast(toast.id);
          }}
        >
          {toast.action.label}
        </button>
      )}
      <button type="button" className="icon-btn" aria-label="关闭" onClick={() => dismissToast(toast.id)}>
        <CloseIcon />
      </button>
    </div>
  );
}

function ConfirmModal() {
  const { confirm } = useSyncExternalStore(subscribe, getSnapshot, getServerSnapshot);
  if (!confirm) return null;
  return (
    <ModalDialog
      key={confirm.id}
      layerClassName="modal-backdrop confirm-layer"
      className="modal-card"
      role="alertdialog"
      onClose={() => resolveConfirm(false)}
      title={(titleId) => (
        <h2 id={titleId} className="modal-title">
          {confirm.title}
        </h2>
      )}
    >
      {confirm.message && <p className="modal-text">{confirm.message}</p>}
      <div className="modal-actions">
        <button type="button" className="btn btn-outline" onClick={() => resolveConfirm(false)}>
          {confirm.cancelText}
        </button>
        <button
          type="button"
          className={confirm.danger ? "btn btn-danger" : "btn btn-primary"}
          onClick={() => resolveConfirm(true)}
        >
          {confirm.confirmText}
        </button>
      </div>
    </ModalDialog>
  );
}

function Notices() {
  const { toasts } = useSyncExternalStore(subscribe, getSnapshot, getServerSnapshot);
  return (
    <>
      <div className="toast-stack">
        {toasts.map((toast) => (
          <ToastItem key={toast.id} toast={toast} />
        ))}
      </div>
      <ConfirmModal />
    </>
  );
}

export function FeedbackProvider({ children }: { children: ReactNode }) {
  return (
    <>
      {children}
      {createPortal(<Notices />, document.body)}
    </>
  );
}
