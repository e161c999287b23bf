import type { ImageProjectDraft } from "../../ipc/commands";

// Work on an image project that outlives the editor showing it, keyed by the login and the project,
// so an editor opened again waits for it and one account's work never touches another's.
export interface PendingDraftSave {
  draft: ImageProjectDraft;
  promise: Promise<void>;
}

export const pendingDraftSaves = new Map<string, PendingDraftSave>();
export const pendingImageActions = new Map<string, Promise<unknown>>();

export function imageWorkKey(authSession: string, projectId: string): string {
  return `${authSession}:${projectId}`;
}

// Records the promise and forgets it when it settles, unless newer work took its place.
export function recordPending<T>(map: Map<string, T>, key: string, entry: T, promise: Promise<unknown>): void {
  map.set(key, entry);
  const forget = () => {
    if (map.get(key) === entry) map.delete(key);
  };
  promise.then(forget, forget);
}
