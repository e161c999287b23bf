import { useEffect, useRef } from "react";

// Saves a page still owes when the window is closed: the window calls window.__kivoBeforeClose
// and waits (for a bounded time) until every one has settled.
type Flush = () => Promise<unknown>;

const flushes = new Set<Flush>();

export function flushBeforeClose(): Promise<void> {
  return Promise.allSettled([...flushes].map((flush) => flush())).then(() => undefined);
}

declare global {
  interface Window {
    __kivoBeforeClose?: () => Promise<void>;
  }
}

export function installCloseFlush(): void {
  window.__kivoBeforeClose = flushBeforeClose;
}

// While the component is shown, `flush` (as of its latest render) runs when the window closes.
export function useSaveOnClose(flush: Flush): void {
  const latest = useRef(flush);
  latest.current = flush;
  useEffect(() => {
    const entry: Flush = () => latest.current();
    flushes.add(entry);
    return () => {
      flushes.delete(entry);
    };
  }, []);
}
