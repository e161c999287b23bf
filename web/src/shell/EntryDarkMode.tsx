import { useLayoutEffect } from "react";
import { useLocation } from "react-router-dom";
import { THEME_KEY } from "../ipc/storageKeys";
import { isEntryRoute } from "./entryRoutes";

function prefersDark(): boolean {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    if (stored !== null) return stored === "dark";
    return window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  } catch {
    return false;
  }
}

// Entry routes are always dark; elsewhere the stored choice applies again. The theme provider's
// own state is left alone.
export function EntryDarkMode() {
  const { pathname } = useLocation();
  useLayoutEffect(() => {
    document.documentElement.classList.toggle("dark", isEntryRoute(pathname) || prefersDark());
  }, [pathname]);
  return null;
}
