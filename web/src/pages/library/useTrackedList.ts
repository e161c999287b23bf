import { useCallback, useEffect, useRef, useState } from "react";

export const POLL_INTERVAL_MS = 2000;
export const GENERATING = "generating";

export interface Tracked {
  id: string;
  status: string;
}

export interface Loaded<T> {
  items: T[];
  // Runs with the items when the answer is still the newest.
  alongside?: () => void;
}

interface TrackedListOptions<T> {
  enabled: boolean;
  fetch: () => Promise<Loaded<T>>;
  // Called with the items that were generating before and are not any more.
  announce: (finished: T[]) => void;
}

// A list of records that the core generates in the background: polled while one is generating,
// each finished generation announced once. A local change outdates any load still in flight.
export function useTrackedList<T extends Tracked>({ enabled, fetch, announce }: TrackedListOptions<T>) {
  const [items, setItems] = useState<T[] | null>(null);
  const sequence = useRef(0);
  const lastSeen = useRef(new Map<string, string>());
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;
  const announceRef = useRef(announce);
  announceRef.current = announce;

  const load = useCallback(async () => {
    sequence.current += 1;
    const mine = sequence.current;
    try {
      const loaded = await fetchRef.current();
      if (mine !== sequence.current) return;
      loaded.alongside?.();
      setItems(loaded.items);
    } catch {
      if (mine === sequence.current) setItems((current) => current ?? []);
    }
  }, []);

  const change = useCallback((update: (current: T[]) => T[]) => {
    sequence.current += 1;
    setItems((current) => update(current ?? []));
  }, []);

  const put = useCallback(
    (record: T, { announceDone = false } = {}) => {
      if (announceDone && record.status !== GENERATING) {
        lastSeen.current.delete(record.id);
        announceRef.current([record]);
      }
      change((current) =>
        current.some((item) => item.id === record.id)
          ? current.map((item) => (item.id === record.id ? record : item))
          : [record, ...current],
      );
    },
    [change],
  );

  const restore = useCallback((previous: T[] | null) => {
    sequence.current += 1;
    setItems(previous);
  }, []);

  useEffect(() => {
    if (!enabled) return undefined;
    const timer = setTimeout(() => void load(), 0);
    return () => clearTimeout(timer);
  }, [enabled, load]);

  useEffect(() => {
    if (!items) return;
    const finished = items.filter((item) => lastSeen.current.get(item.id) === GENERATING && item.status !== GENERATING);
    lastSeen.current = new Map(items.map((item) => [item.id, item.status]));
    if (finished.length > 0) announceRef.current(finished);
  }, [items]);

  const generating = items?.some((item) => item.status === GENERATING) ?? false;
  useEffect(() => {
    if (!enabled || !generating) return undefined;
    const timer = setTimeout(() => void load(), POLL_INTERVAL_MS);
    return () => clearTimeout(timer);
  }, [enabled, generating, items, load]);

  return { items, load, change, put, restore };
}
