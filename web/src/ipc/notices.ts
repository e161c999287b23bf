export type ToastType = "info" | "success" | "error";

export interface ToastAction {
  label: string;
  onClick: () => void;
}

export interface Toast {
  id: number;
  type: ToastType;
  message: string;
  duration: number;
  action?: ToastAction;
}

export interface ToastRequest {
  type?: ToastType;
  message: string;
  duration?: number;
  action?: ToastAction;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  confirmText: string;
  cancelText: string;
  danger: boolean;
}

export interface OpenConfirm extends ConfirmRequest {
  id: number;
}

export interface NoticeSnapshot {
  toasts: readonly Toast[];
  confirm: OpenConfirm | null;
}

const DEFAULT_TOAST_DURATION_MS = 3000;
const EMPTY_SNAPSHOT: NoticeSnapshot = { toasts: [], confirm: null };

let snapshot: NoticeSnapshot = EMPTY_SNAPSHOT;
let nextToastId = 1;
let nextConfirmId = 1;
let answerOpenConfirm: ((answer: boolean) => void) | null = null;
const listeners = new Set<() => void>();

function publish(next: NoticeSnapshot): void {
  snapshot = next;
  for (const listener of [...listeners]) listener();
}

export function emitToast(request: ToastRequest): number {
  const toast: Toast = {
    id: nextToastId++,
    type: request.type ?? "info",
    message: request.message,
    duration: request.duration ?? DEFAULT_TOAST_DURATION_MS,
    ...(request.action ? { action: request.action } : {}),
  };
  publish({ ...snapshot, toasts: [...snapshot.toasts, toast] });
  return toast.id;
}

export function dismissToast(id: number): void {
  if (!snapshot.toasts.some((toast) => toast.id === id)) return;
  publish({ ...snapshot, toasts: snapshot.toasts.filter((toast) => toast.id !== id) });
}

export function emitConfirm(request: ConfirmRequest): Promise<boolean> {
  const previous = answerOpenConfirm;
  answerOpenConfirm = null;
  previous?.(false);
  return new Promise((resolve) => {
    answerOpenConfirm = resolve;
    publish({ ...snapshot, confirm: { ...request, id: nextConfirmId++ } });
  });
}

export function resolveConfirm(answer: boolean): void {
  const answerIt = answerOpenConfirm;
  if (!answerIt || !snapshot.confirm) return;
  answerOpenConfirm = null;
  publish({ ...snapshot, confirm: null });
  answerIt(answer);
}

export function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function getSnapshot(): NoticeSnapshot {
  return snapshot;
}

export function getServerSnapshot(): NoticeSnapshot {
  return EMPTY_SNAPSHOT;
}
