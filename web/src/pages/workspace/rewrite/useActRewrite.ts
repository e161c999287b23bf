import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError } from "../../../ipc";
import { getJob, listActiveJobs, rewriteVideoAct } from "../../../ipc/commands";
import {
  REWRITE_POLL_FAILED,
  REWRITE_POLL_FAILURES,
  REWRITE_POLL_MS,
  REWRITE_START_FAILED,
  resumedRewrite,
  rewriteAfterPoll,
  rewriteBusy,
  rewriteNoticeShown,
  type RewriteState,
  type RewriteTarget,
} from "./actRewrite";

function messageOr(error: unknown, fallback: string): string {
  return error instanceof ApiError && error.message ? error.message : fallback;
}

// The act rewrite of the page's project: started from the video tab, followed here so the
// storyboard shows it, and resumed from the job list when the page opens while one runs.
export function useActRewrite(projectId: string | null) {
  const [state, setState] = useState<RewriteState | null>(null);
  const [acknowledged, setAcknowledged] = useState<string | null>(null);
  const startWaiting = useRef<string | null>(null);

  useEffect(() => {
    if (!projectId) return undefined;
    let active = true;
    listActiveJobs(projectId).then(
      (jobs) => {
        const resumed = active ? resumedRewrite(projectId, jobs) : null;
        if (resumed) setState((current) => (current?.projectId === projectId ? current : resumed));
      },
      () => undefined,
    );
    return () => {
      active = false;
    };
  }, [projectId]);

  const start = useCallback(
    async (target: RewriteTarget) => {
      if (!projectId || startWaiting.current === projectId) return;
      startWaiting.current = projectId;
      const requestId = crypto.randomUUID();
      const mine = (current: RewriteState | null) => current?.requestId === requestId;
      setState({ projectId, requestId, status: "starting", ...target });
      try {
        const job = await rewriteVideoAct(projectId, target.groupIndex, target.shotIds);
        setState((current) => (mine(current) ? { ...current!, jobId: job.id, status: "running" } : current));
      } catch (error) {
        const message = messageOr(error, REWRITE_START_FAILED);
        setState((current) => (mine(current) ? { ...current!, status: "failed", error: message } : current));
      } finally {
        if (startWaiting.current === projectId) startWaiting.current = null;
      }
    },
    [projectId],
  );

  const followedProject = state?.status === "running" ? state.projectId : undefined;
  const followedJob = state?.status === "running" ? state.jobId : undefined;
  useEffect(() => {
    if (!followedProject || !followedJob) return undefined;
    let ended = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let failures = 0;
    const matches = (current: RewriteState | null): current is RewriteState =>
      current?.projectId === followedProject && current.jobId === followedJob;
    // One request at a time: the next is timed from the previous answer.
    const poll = async () => {
      try {
        const job = await getJob(followedJob);
        if (ended) return;
        failures = 0;
        setState((current) => (matches(current) ? rewriteAfterPoll(current, job) : current));
      } catch (error) {
        if (ended) return;
        failures += 1;
        if (failures >= REWRITE_POLL_FAILURES) {
          const message = messageOr(error, REWRITE_POLL_FAILED);
          setState((current) => (matches(current) ? { ...current, status: "failed", error: message } : current));
          return;
        }
      }
      if (!ended) timer = setTimeout(() => void poll(), REWRITE_POLL_MS);
    };
    void poll();
    return () => {
      ended = true;
      clearTimeout(timer);
    };
  }, [followedProject, followedJob]);

  const current = state?.projectId === projectId ? state : null;
  const requestId = current?.requestId ?? null;
  const acknowledge = useCallback(() => setAcknowledged(requestId), [requestId]);
  return {
    rewrite: current,
    busy: rewriteBusy(current),
    showNotice: rewriteNoticeShown(current, acknowledged),
    acknowledge,
    start,
  };
}
