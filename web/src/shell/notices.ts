import { useCallback, useMemo } from "react";
import { failureMessage } from "../ipc/apiError";
import { emitConfirm, emitToast, type ToastAction, type ToastType } from "../ipc/notices";

interface ToastOptions {
  duration?: number;
  action?: ToastAction;
  type?: ToastType;
}

export function useToast() {
  return useMemo(() => {
    const show =
      (type: ToastType | undefined) =>
      (message: string, options: ToastOptions = {}) =>
        emitToast({ ...options, message, type: type ?? options.type });
    return { toast: show(undefined), success: show("success"), error: show("error"), info: show("info") };
  }, []);
}

interface ConfirmOptions {
  title?: string;
  message?: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
}

export function useConfirm(): (options: ConfirmOptions) => Promise<boolean> {
  return useCallback(
    ({ title = "", message = "", confirmText = "确认", cancelText = "取消", danger = false }: ConfirmOptions) =>
      emitConfirm({ title, message, confirmText, cancelText, danger }),
    [],
  );
}

// Shows a failure as an error toast; the cancellation error shows nothing.
export function toastFailure(error: unknown, fallback: string): void {
  const message = failureMessage(error, fallback);
  if (message !== null) emitToast({ type: "error", message });
}
