// Always dark and without the top bar.
export const ENTRY_ROUTES: ReadonlySet<string> = new Set(["/", "/login", "/register"]);

export function isEntryRoute(path: string): boolean {
  return ENTRY_ROUTES.has(path);
}
