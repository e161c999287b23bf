import { THEME_KEY } from "../ipc/storageKeys";

// The theme the user chose, else the system's: what every page outside the entry routes shows.
export function storedThemeIsDark(): boolean {
  try {
    const stored = window.localStorage.getItem(THEME_KEY);
    if (stored !== null) return stored === "dark";
    return window.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
  } catch {
    return false;
  }
}
