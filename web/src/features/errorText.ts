import { failureMessage, isCancelled } from "../ipc";
import { emitToast } from "../ipc/notices";

// The text to show for a failure: empty for the cancellation error, the ApiError's own words,
// else the page's sentence.
export function errorText(error: unknown, fallback: string): string {
  return failureMessage(error, fallback) ?? "";
}

// Like errorText, but the words of any error object count (reference files fail with plain errors).
export function anyErrorText(error: unknown, fallback: string): string {
  if (isCancelled(error)) return "";
  const message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  return typeof message === "string" && message ? message : fallback;
}

export function toastError(text: string): void {
  if (text) emitToast({ type: "error", message: text });
}
