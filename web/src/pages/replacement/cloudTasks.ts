import { ApiError, cloudFetch, isCancelled } from "../../ipc";
import type { TaskRecord } from "../../replacement/types";

export const PROGRESS_TIMEOUT_MS = 20_000;
const PROGRESS_TIMEOUT = "查询生成进度超时，请稍后重试。";

export const taskPath = (taskId: string) => `/videos/task/${taskId}`;
export const requestPath = (requestId: string) => `/videos/replacement/request/${requestId}`;

// A read of a task that gives up after 20 seconds, so one stalled answer does not hold a segment.
export async function fetchProgress(path: string): Promise<TaskRecord> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, PROGRESS_TIMEOUT_MS);
  try {
    return await cloudFetch<TaskRecord>(path, { cache: "no-store", signal: controller.signal });
  } catch (failure) {
    if (timedOut) throw new ApiError(408, PROGRESS_TIMEOUT);
    throw failure;
  } finally {
    clearTimeout(timer);
  }
}

export function isNotFound(failure: unknown): boolean {
  return failure instanceof ApiError && failure.status === 404;
}

// Worth asking again: the network, a time-out, a rate limit or the service's own trouble.
export function isTransient(failure: unknown): boolean {
  if (isCancelled(failure)) return false;
  if (!(failure instanceof ApiError)) return true;
  return failure.status === 408 || failure.status === 429 || failure.status >= 500;
}

export function taskEnded(task: TaskRecord | null | undefined): boolean {
  return task?.status === "completed" || task?.status === "failed";
}
