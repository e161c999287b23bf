import { cancelledError, getAuthSessionId } from "../ipc";
import { saveReplacementProject } from "../ipc/commands";
import type { ProjectDraft } from "./types";

// Per page load and shared by every page instance: a project's saves run one after another in
// call order, so a later draft is never overwritten by an earlier one still in flight.
const pendingSaves = new Map<string, Promise<void>>();
const runningActions = new Map<string, Promise<unknown>>();

const ignore = () => undefined;

function forgetWhenSettled<T>(map: Map<string, Promise<T>>, key: string, promise: Promise<T>): void {
  const forget = () => {
    if (map.get(key) === promise) map.delete(key);
  };
  promise.then(forget, forget);
}

export function saveReplacementDraft(projectId: string, draft: ProjectDraft): Promise<void> {
  const authSession = getAuthSessionId();
  const previous = pendingSaves.get(projectId) ?? Promise.resolve();
  const chained = previous.catch(ignore).then(() => {
    if (getAuthSessionId() !== authSession) throw cancelledError();
    return saveReplacementProject(projectId, draft);
  });
  pendingSaves.set(projectId, chained);
  forgetWhenSettled(pendingSaves, projectId, chained);
  return chained;
}

export function waitForReplacementSave(projectId: string): Promise<void> | undefined {
  return pendingSaves.get(projectId);
}

export function trackReplacementAction<T>(projectId: string, promise: Promise<T>): Promise<T> {
  runningActions.set(projectId, promise);
  forgetWhenSettled(runningActions, projectId, promise);
  return promise;
}

// A page opened again starts from what the previous visit's action and save left behind.
export async function waitForReplacementProject(projectId: string): Promise<void> {
  await runningActions.get(projectId)?.catch(ignore);
  await pendingSaves.get(projectId)?.catch(ignore);
}
