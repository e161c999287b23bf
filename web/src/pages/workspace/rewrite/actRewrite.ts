import type { JobOut } from "../../../ipc/commands";

export type RewriteStatus = "starting" | "running" | "done" | "failed";

export interface RewriteTarget {
  groupIndex: number;
  shotIds: string[];
  label: string;
}

export interface RewriteState extends RewriteTarget {
  projectId: string;
  requestId: string;
  status: RewriteStatus;
  jobId?: string;
  error?: string;
}

export const REWRITE_POLL_MS = 1500;
export const REWRITE_POLL_FAILURES = 3;
export const REWRITE_START_FAILED = "脚本改写未能启动，请返回视频分段重试";
export const REWRITE_POLL_FAILED = "暂时无法读取改写状态，请重新进入工作区查看结果";
export const RESUMED_LABEL = "本幕";

// A rewrite job found running when the page opens, followed as if started here.
export function resumedRewrite(projectId: string, jobs: readonly JobOut[]): RewriteState | null {
  const job = jobs.find((candidate) => candidate.type === "video_rewrite");
  if (!job) return null;
  return {
    projectId,
    requestId: job.id,
    jobId: job.id,
    status: "running",
    groupIndex: job.group_index ?? 0,
    shotIds: job.target_shot_ids ?? [],
    label: RESUMED_LABEL,
  };
}

export function rewriteAfterPoll(state: RewriteState, job: JobOut): RewriteState {
  const shotIds = job.target_shot_ids ?? state.shotIds;
  if (job.status === "done" || job.status === "failed") {
    return { ...state, status: job.status, shotIds, error: job.error ?? undefined };
  }
  return { ...state, shotIds };
}

export function rewriteBusy(state: RewriteState | null): boolean {
  return state?.status === "starting" || state?.status === "running";
}

export function rewriteNoticeShown(state: RewriteState | null, acknowledged: string | null): boolean {
  return state?.status === "done" && state.requestId !== acknowledged;
}
