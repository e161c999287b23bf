import { useCallback, useEffect, useRef } from "react";
import { useAuth } from "../../auth/AuthProvider";
import {
  ApiError,
  cloudFetch,
  ERROR_CODES,
  getAuthSessionId,
  INSUFFICIENT_BALANCE_MESSAGE,
  isCancelled,
  videoGenerationErrorMessage,
} from "../../ipc";
import { exportReplacementVideo, submitReplacementVideo } from "../../ipc/commands";
import { downloadReplacementResult } from "../../replacement/downloads";
import { saveReplacementDraft } from "../../replacement/saveChain";
import { hasMarks, isActiveTask, without } from "../../replacement/draft";
import {
  clipSeconds,
  generationPrice,
  isLongClip,
  planReplacementSegments,
  price,
  replacementSegmentDuration,
  shortClipDuration,
} from "../../replacement/segments";
import type { ProjectDraft, ReplacementBatch, TaskRecord } from "../../replacement/types";
import { toastFailure, useToast } from "../../shell/notices";
import { useAlive } from "../../shell/useAlive";
import { BatchRun, type BatchHost } from "./batchRunner";
import { isNotFound, requestPath, taskEnded, taskPath } from "./cloudTasks";
import type { ReplacementProjectState } from "./useReplacementProject";

const SUBMIT_UNKNOWN = "暂时无法确认提交结果，请稍后重试";
const TASK_NOT_FOUND = "云端任务暂时无法读取，请重试查询。";
const TASK_UNREADABLE = "暂时无法查询云端进度，系统会自动重试。";
export const TASK_POLL_MS = 5000;

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The short clip's task is read again after 5 seconds, and after 4 seconds more per failure in a
// row, at most 30.
export function taskPollDelay(failures: number): number {
  return failures === 0 ? TASK_POLL_MS : Math.min(30, 4 * failures) * 1000;
}

// Pricing, submission, the segment run of a long clip, following the cloud task and the export.
export function useGeneration(page: ReplacementProjectState) {
  const { user, refreshBalance } = useAuth();
  const toast = useToast();
  const entitlement = user?.entitlement ?? null;
  const pricing = entitlement?.pricing;
  const alive = useAlive();
  const exportingRef = useRef(false);
  const run = useRef<BatchRun | null>(null);
  const pricingRef = useRef(pricing);
  pricingRef.current = pricing;
  const { draft, current, persistDraft, runAction, renderDepthPreview, send, projectId } = page;

  const shownPrice = draft
    ? (draft.submission?.price ?? generationPrice(pricing, draft.shots, draft.clip.frames))
    : null;
  const long = !!draft && isLongClip(draft.clip.frames);
  const depthAvailable = !!draft?.depthVersion && page.sourceAvailable;
  // Marks count only with the source: the depth render that turns them into a reference reads it.
  const marked = !!draft && page.sourceAvailable && hasMarks(draft);
  const activeTask = isActiveTask(draft?.task);

  const host = useCallback(
    (): BatchHost => ({
      projectId,
      authSession: page.authSession,
      latest: current,
      alive: () => alive.current,
      persist: persistDraft,
      renderDepth: renderDepthPreview,
      price: (seconds) => price(pricingRef.current, seconds),
      reloadBalance: page.reloadBalance,
      showRunning: (indexes) => send({ type: "segmentsRunning", indexes }),
      setAssemblyFailed: (failed) => send({ type: "assemblyFailed", failed }),
      showError: (text) => {
        if (text) send({ type: "errorShown", error: text });
      },
      sleep,
    }),
    [alive, current, page.authSession, page.reloadBalance, persistDraft, projectId, renderDepthPreview, send],
  );

  const runBatch = useCallback(
    async (batch: ReplacementBatch, which?: number | null) => {
      const batchRun = new BatchRun(host(), batch.id);
      run.current = batchRun;
      try {
        await batchRun.run(which);
      } finally {
        if (run.current === batchRun) run.current = null;
        send({ type: "segmentsRunning", indexes: [] });
      }
    },
    [host, send],
  );

  const resumeBatch = useCallback(
    (loaded: ProjectDraft) => {
      const batch = loaded.batch;
      if (!batch) return;
      if (!batch.paused) runAction("batch", () => runBatch(batch));
      else if (!loaded.task && batch.segments.some((segment) => segment.cachedTask)) {
        runAction("batch", () => runBatch(batch, null));
      }
    },
    [runAction, runBatch],
  );

  // Once per opened draft: a new load opens a new one.
  const resumed = useRef<ProjectDraft | null>(null);
  useEffect(() => {
    const opened = page.opened;
    if (!opened || resumed.current === opened) return;
    resumed.current = opened;
    resumeBatch(opened);
  }, [page.opened, resumeBatch]);

  const retrySegment = useCallback(
    (index: number) => {
      const batch = current()?.batch;
      if (!batch) return;
      // The run takes the retry until it has ended, also after it has stored the pause.
      if (run.current?.batchId === batch.id && run.current.enqueue(index)) return;
      if (batch.paused) runAction("batch", () => runBatch(batch, index));
    },
    [current, runAction, runBatch],
  );

  const retryAssembly = useCallback(() => {
    const batch = current()?.batch;
    if (batch) runAction("batch", () => runBatch(batch, null));
  }, [current, runAction, runBatch]);

  const retrySave = useCallback(() => {
    const shown = current();
    if (!shown) return;
    const batch = shown.batch;
    if (batch && !batch.paused) {
      runAction("batch", async () => {
        await persistDraft(shown);
        await runBatch(batch);
      });
    } else runAction("save", () => persistDraft(shown));
  }, [current, persistDraft, runAction, runBatch]);

  const canGenerate =
    !!draft &&
    page.action === "" &&
    !activeTask &&
    !page.unsaved &&
    (!!draft.submission ||
      (!page.busy && shownPrice !== null && shownPrice !== 0 && draft.people.length > 0 && (depthAvailable || marked)));

  const startLong = useCallback(
    (cost: number) =>
      runAction("batch", async () => {
        if (entitlement && entitlement.balance_fen < cost) {
          throw new ApiError(402, INSUFFICIENT_BALANCE_MESSAGE, ERROR_CODES.insufficient_balance);
        }
        let from = current() as ProjectDraft;
        if (!(from.depthVersion && page.sourceAvailable)) from = await renderDepthPreview(from);
        const batch: ReplacementBatch = {
          id: crypto.randomUUID(),
          paused: false,
          segments: planReplacementSegments(from.shots).map((segment) => {
            const duration = replacementSegmentDuration(segment.end - segment.start);
            return {
              start: segment.start,
              end: segment.end,
              request: segment.generate
                ? { id: crypto.randomUUID(), duration, price: price(pricingRef.current, duration) ?? 0 }
                : null,
              task: null,
              cachedTask: null,
              error: null,
            };
          }),
        };
        await persistDraft(without({ ...(current() ?? from), batch }, "task"));
        await runBatch(batch);
      }),
    [entitlement, current, page.sourceAvailable, persistDraft, renderDepthPreview, runAction, runBatch],
  );

  const startShort = useCallback(
    (cost: number) =>
      runAction("submit", async () => {
        let from = current() as ProjectDraft;
        if (!from.submission && !from.depthVersion) from = await renderDepthPreview(from);
        const pending = from.submission ?? null;
        const submission = pending ?? {
          id: crypto.randomUUID(),
          duration: shortClipDuration(from.clip.frames),
          price: cost,
          matchSourceDuration: true,
        };
        await persistDraft({ ...(current() ?? from), submission, duration: submission.duration });
        let answer: TaskRecord | null = null;
        try {
          if (pending) answer = await lookUpRequest(submission.id);
          answer ??= await submitReplacementVideo(projectId, {
            requestId: submission.id,
            duration: submission.duration,
            expectedPrice: submission.price,
          });
        } catch (failure) {
          const code = failure instanceof ApiError ? failure.code : undefined;
          if (code !== ERROR_CODES.cancelled && code !== ERROR_CODES.replacement_submit_unknown) {
            let next = without(current() ?? from, "submission");
            if (code === ERROR_CODES.replacement_preview_outdated) next = without(next, "depthVersion");
            await persistDraft(next).catch(() => undefined);
            page.reloadBalance();
          }
          if (code === ERROR_CODES.video_provider_error) {
            throw new ApiError(0, videoGenerationErrorMessage((failure as ApiError).message));
          }
          throw failure;
        }
        send({ type: "pollMessageShown", text: "" });
        const task = { ...answer, matchSourceDuration: submission.matchSourceDuration };
        await persistDraft(without({ ...(current() ?? from), task }, "submission"));
        send({ type: "viewShown", view: answer.status === "completed" ? "result" : "depth" });
      }),
    [current, page, persistDraft, projectId, renderDepthPreview, runAction, send],
  );

  const startGeneration = useCallback(() => {
    const shown = current();
    if (!canGenerate || !shown || shownPrice === null) return;
    if (isLongClip(shown.clip.frames)) startLong(shownPrice);
    else startShort(shownPrice);
  }, [canGenerate, current, shownPrice, startLong, startShort]);

  const refreshPrice = useCallback(() => {
    runAction("price", () => refreshBalance());
  }, [refreshBalance, runAction]);

  useShortTaskFollowing(page, page.pollRetries);

  const exportResult = useCallback(async () => {
    const shown = current();
    const task = shown?.task;
    if (exportingRef.current || !shown || task?.status !== "completed") return;
    const authSession = getAuthSessionId();
    exportingRef.current = true;
    send({ type: "exportStarted" });
    try {
      if (!task.localResult) await downloadReplacementResult(shown.clip.id, task.id, task.matchSourceDuration ?? false);
      if (!alive.current || getAuthSessionId() !== authSession) return;
      const path = await exportReplacementVideo(projectId, shown.clip.id, task.id);
      if (path) toast.success("换人成片已导出");
    } catch (failure) {
      toastFailure(failure, "导出失败，请重试。");
    } finally {
      exportingRef.current = false;
      send({ type: "exportEnded" });
    }
  }, [alive, current, projectId, send, toast]);

  return {
    shownPrice,
    long,
    depthAvailable,
    activeTask,
    canGenerate,
    runningSegments: page.runningSegments,
    assemblyFailed: page.assemblyFailed,
    exporting: page.exporting,
    startGeneration,
    refreshPrice,
    retrySegment,
    retryAssembly,
    retrySave,
    retryPolling: () => send({ type: "pollRetried" }),
    exportResult,
    clipSeconds: draft ? clipSeconds(draft.clip.frames) : null,
  };
}

async function lookUpRequest(requestId: string): Promise<TaskRecord | null> {
  try {
    return await cloudFetch<TaskRecord>(requestPath(requestId), { cache: "no-store" });
  } catch (failure) {
    if (isCancelled(failure)) throw failure;
    if (isNotFound(failure)) return null;
    throw new ApiError(0, SUBMIT_UNKNOWN, "replacement_submit_unknown");
  }
}

// Follows a short clip's cloud task while it runs: at once, then every 5 seconds, backing off
// while reads fail. A changed status is stored before it is shown.
function useShortTaskFollowing(page: ReplacementProjectState, retry: number) {
  const { refreshBalance } = useAuth();
  const { draft, current, projectId, send } = page;
  const task = draft?.task;
  const taskId = task?.id;
  const following = !!task && !task.localResult && !draft?.submission && !taskEnded(task);

  useEffect(() => {
    if (!following || !taskId) return undefined;
    const controller = new AbortController();
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let failures = 0;
    const again = () => {
      if (!stopped) timer = setTimeout(step, taskPollDelay(failures));
    };
    const step = async () => {
      try {
        const answer = await cloudFetch<TaskRecord>(taskPath(taskId), { cache: "no-store", signal: controller.signal });
        const before = current();
        if (stopped || answer.id !== taskId || before?.task?.id !== taskId) return;
        send({ type: "pollMessageShown", text: "" });
        failures = 0;
        if (answer.status !== before.task.status) {
          const next = { ...before, task: { ...answer, matchSourceDuration: before.task.matchSourceDuration } };
          await saveReplacementDraft(projectId, next);
          if (stopped || current() !== before) return;
          page.showDraft(next);
          if (answer.status === "completed") send({ type: "viewShown", view: "result" });
        }
        if (taskEnded(answer)) {
          refreshBalance().catch(() => undefined);
          return;
        }
        again();
      } catch (failure) {
        if (stopped || isCancelled(failure)) return;
        failures += 1;
        send({ type: "pollMessageShown", text: isNotFound(failure) ? TASK_NOT_FOUND : TASK_UNREADABLE });
        again();
      }
    };
    void step();
    return () => {
      stopped = true;
      controller.abort();
      clearTimeout(timer);
    };
    // The draft object changes on every edit; following restarts only when what it follows does.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [following, taskId, projectId, retry]);
}
