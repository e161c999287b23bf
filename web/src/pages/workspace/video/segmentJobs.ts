import { videoGenerationErrorMessage, type ToastType } from "../../../ipc";
import type { JobOut, JobResult } from "../../../ipc/commands";

// A video job as the tab knows it; a batch has no group index.
export interface SegmentJob {
  id: string;
  status: string;
  total: number;
  done: number;
  failed: number;
  results: Record<string, JobResult>;
  error: string | null;
  groupIndex: number | null;
}

export type KnownJobs = ReadonlyMap<string, SegmentJob>;

export function isActiveJob(job: Pick<SegmentJob, "status">): boolean {
  return job.status === "pending" || job.status === "running";
}

export function jobEnded(job: Pick<SegmentJob, "status">): boolean {
  return job.status === "done" || job.status === "failed";
}

export function startedJob(id: string, total: number, groupIndex: number | null): SegmentJob {
  return { id, status: "running", total, done: 0, failed: 0, results: {}, error: null, groupIndex };
}

export function trackedJob(job: JobOut): SegmentJob {
  return {
    id: job.id,
    status: job.status,
    total: job.total,
    done: job.done,
    failed: job.failed,
    results: job.results ?? {},
    error: job.error ?? null,
    groupIndex: job.group_index ?? null,
  };
}

// Ended jobs stay for the progress panel while others run; once none runs, a new job starts afresh.
export function withFollowedJob(known: KnownJobs, job: SegmentJob): Map<string, SegmentJob> {
  const anyActive = [...known.values()].some(isActiveJob);
  const kept = new Map<string, SegmentJob>();
  if (anyActive) {
    for (const [id, entry] of known) {
      if (isActiveJob(entry) || entry.groupIndex !== job.groupIndex) kept.set(id, entry);
    }
  }
  kept.set(job.id, job);
  return kept;
}

export function mergedAnswer(known: SegmentJob | undefined, answer: JobOut): SegmentJob {
  return { ...trackedJob(answer), groupIndex: answer.group_index ?? known?.groupIndex ?? null };
}

// The segment errors a job's results set (a number) or clear (null), by segment index.
export function resultErrors(results: Record<string, JobResult>): Map<number, string | null> {
  const out = new Map<number, string | null>();
  for (const [key, result] of Object.entries(results)) {
    const index = Number(key);
    if (!Number.isInteger(index)) continue;
    if (result.error) out.set(index, result.error);
    else if (result.status === "ok") out.set(index, null);
  }
  return out;
}

function errorsOf(jobs: readonly SegmentJob[]): string[] {
  return jobs.flatMap((job) => [job.error ?? "", ...Object.values(job.results).map((result) => result.error ?? "")]);
}

export const REUSED_NOTICE = "全部分段复用已有结果，未重新生成；如需重制，请在对应分段点击「重新生成」。";
export const BATCH_DONE_NOTICE = "本次视频分段生成完成，可前往「合并导出」。";

export function jobEndToast(job: SegmentJob): { type: ToastType; message: string } {
  if (job.status === "failed" || job.failed > 0)
    return { type: "error", message: videoGenerationErrorMessage(...errorsOf([job])) };
  if (Object.keys(job.results).length === 0) return { type: "info", message: REUSED_NOTICE };
  if (job.groupIndex !== null) return { type: "success", message: `第 ${job.groupIndex + 1} 段视频生成完成。` };
  return { type: "success", message: BATCH_DONE_NOTICE };
}

export type PendingStart = number | "batch";

export interface StartState {
  leaving: boolean;
  downloading: boolean;
  pending: ReadonlySet<PendingStart>;
  // The group index of every job still polled; null for a batch.
  polled: readonly (number | null)[];
}

// A batch excludes every other start; one segment starts at most once at a time.
export function startRefused(target: number | "batch", state: StartState): boolean {
  if (state.leaving || state.downloading) return true;
  if (state.pending.has("batch") || state.polled.includes(null)) return true;
  if (target === "batch") return state.pending.size > 0 || state.polled.length > 0;
  return state.pending.has(target) || state.polled.includes(target);
}

export interface ProgressInput {
  known: KnownJobs;
  waitingSingles: ReadonlySet<number>;
  batchStarting: boolean;
}

export function runningBatch({ known, batchStarting }: ProgressInput): boolean {
  return batchStarting || [...known.values()].some((job) => isActiveJob(job) && job.groupIndex === null);
}

export function busyIndexes({ known, waitingSingles }: ProgressInput): Set<number> {
  const busy = new Set(waitingSingles);
  for (const job of known.values()) if (isActiveJob(job) && job.groupIndex !== null) busy.add(job.groupIndex);
  return busy;
}

export function generating(input: ProgressInput): boolean {
  return runningBatch(input) || busyIndexes(input).size > 0;
}

export type PanelStatus = "running" | "done" | "failed";

export interface SegmentPanel {
  status: PanelStatus;
  title: string;
  subtitle: string;
  percent: number;
}

export function progressPanel(input: ProgressInput): SegmentPanel | null {
  const jobs = [...input.known.values()];
  const startsWaiting = input.waitingSingles.size + (input.batchStarting ? 1 : 0);
  const counted = jobs.some(isActiveJob) || startsWaiting === 0 ? jobs : [];
  if (counted.length === 0 && startsWaiting === 0) return null;

  const total = counted.reduce((sum, job) => sum + job.total, 0) + startsWaiting;
  const done = counted.reduce((sum, job) => sum + job.done, 0);
  const failed = counted.reduce((sum, job) => sum + job.failed, 0);
  let status: PanelStatus = "done";
  if (generating(input)) status = "running";
  else if (counted.some((job) => job.status === "failed") && done === 0) status = "failed";

  const percent = total > 0 ? Math.min(100, Math.round(((done + failed) / total) * 100)) : 0;
  const failures = failed > 0 && status !== "failed" ? ` · 失败 ${failed}` : "";
  if (status === "running")
    return { status, title: `分段生成中 ${done}/${total}${failures}`, subtitle: "视频生成中，请勿退出App", percent };
  if (status === "done") {
    return {
      status,
      title: `分段完成 ${done}/${total}${failures}`,
      subtitle: "本次生成已结束，已完成分段可前往「合并导出」",
      percent,
    };
  }
  return { status, title: "任务失败", subtitle: videoGenerationErrorMessage(...errorsOf(counted)), percent };
}
