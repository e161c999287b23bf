import { useLayoutEffect } from "react";
import { useLocation } from "react-router-dom";
import { isEntryRoute } from "./entryRoutes";
import { storedThemeIsDark } from "./storedTheme";

// Entry routes are always dark; elsewhere the stored choice applies again. The theme provider's
// own state is left alone.
export function EntryDarkMode() {
  const { pathname } = useLocation();
  useLayoutEffect(() => {
    document.documentElement.classList.toggle("dark", isEntryRoute(pathname) || storedThemeIsDark());
  }, [pathname]);
  return null;
}
