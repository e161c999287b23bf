import { useLayoutEffect } from "react";
import { useLocation } from "react-router-dom";

// A new route starts at its top; the window would otherwise keep the scroll of the page before.
export function ScrollToTop() {
  const { pathname } = useLocation();
  useLayoutEffect(() => {
    window.scrollTo(0, 0);
  }, [pathname]);
  return null;
}
