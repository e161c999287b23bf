import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach, beforeEach, vi } from "vitest";
import { clearTokens } from "../ipc/login";
import { pageNavigation } from "../ipc/navigation";
import { dismissToast, getSnapshot, resolveConfirm } from "../ipc/notices";
import { uninstallBridge } from "./fakeBridge";

beforeEach(() => {
  vi.spyOn(pageNavigation, "assign").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  clearTokens();
  uninstallBridge();
  window.localStorage.clear();
  resolveConfirm(false);
  for (const toast of getSnapshot().toasts) dismissToast(toast.id);
  window.history.replaceState(null, "", "/");
  document.documentElement.classList.remove("dark");
});
