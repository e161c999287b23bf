import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { MemoryRouter, useLocation } from "react-router-dom";
import { AuthProvider } from "../auth/AuthProvider";
import { ROUTER_FUTURE } from "../routerFuture";
import { EntryDarkMode } from "../shell/EntryDarkMode";
import { FeedbackProvider } from "../shell/FeedbackProvider";
import { Nav } from "../shell/Nav";
import { ThemeProvider } from "../shell/ThemeProvider";

function LocationProbe() {
  const { pathname, search } = useLocation();
  return <output data-testid="location">{pathname + search}</output>;
}

// One page inside the real providers, at the given route; the probe shows where it navigates to.
export function renderInShell(page: ReactElement, path = "/") {
  window.history.replaceState(null, "", path);
  return render(
    <MemoryRouter initialEntries={[path]} future={ROUTER_FUTURE}>
      <ThemeProvider>
        <FeedbackProvider>
          <AuthProvider>
            <EntryDarkMode />
            <Nav />
            {page}
            <LocationProbe />
          </AuthProvider>
        </FeedbackProvider>
      </ThemeProvider>
    </MemoryRouter>,
  );
}
