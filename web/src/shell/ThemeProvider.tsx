import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { THEME_KEY, writeStorage } from "../ipc/storageKeys";
import { storedThemeIsDark } from "./storedTheme";

export type Theme = "dark" | "light";

interface ThemeValue {
  theme: Theme;
  toggle: () => void;
  setTheme: (theme: Theme) => void;
}

const ThemeContext = createContext<ThemeValue | null>(null);

export function ThemeProvider({ children }: { children: ReactNode }) {
  // The entry routes are dark whatever the choice, so the page the program opens on says nothing
  // about it; the toggle starts from the choice itself.
  const [theme, setThemeState] = useState<Theme>(() => (storedThemeIsDark() ? "dark" : "light"));
  const setTheme = useCallback((next: Theme) => {
    document.documentElement.classList.toggle("dark", next === "dark");
    writeStorage(THEME_KEY, next);
    setThemeState(next);
  }, []);
  const value = useMemo(
    () => ({ theme, setTheme, toggle: () => setTheme(theme === "dark" ? "light" : "dark") }),
    [theme, setTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeValue {
  const value = useContext(ThemeContext);
  if (!value) throw new Error("useTheme 必须在 ThemeProvider 内使用");
  return value;
}
