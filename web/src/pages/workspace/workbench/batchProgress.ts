import { generationErrorMessage } from "../../../ipc";
import type { JobOut } from "../../../ipc/commands";

export type PanelIcon = "spinner" | "check" | "sparkles";

export interface BatchPanel {
  icon: PanelIcon;
  title: string;
  subtitle: string;
  percent: number;
  // done / total, from 0 to 1.
  fill: number;
}

// A job the core has accepted but not begun yet is as much under way as a running one.
export function jobActive(job: Pick<JobOut, "status">): boolean {
  return job.status === "running" || job.status === "pending";
}

export function batchPanel(job: JobOut): BatchPanel {
  const active = jobActive(job);
  const fill = job.total > 0 ? Math.min(1, job.done / job.total) : 0;
  let title = `失败 ${job.failed}`;
  // A job just started has not counted its shots yet: no "0/0" while it does.
  if (active) title = job.total > 0 ? `生成中 ${job.done}/${job.total}` : "生成中…";
  else if (job.status === "done") title = `已完成 ${job.done}/${job.total}`;
  if (job.failed > 0 && job.status !== "failed") title += ` · 失败 ${job.failed}`;

  let subtitle = "批量生图任务已全部完成";
  if (active) subtitle = "批量生图任务进行中，请稍候";
  else if (job.failed > 0) subtitle = "批量生图任务部分失败，具体原因见下方分镜";
  // The job itself failed before any shot did: its own reason is the only one there is.
  else if (job.status === "failed") subtitle = generationErrorMessage(job.error ?? "");

  return {
    icon: active ? "spinner" : job.status === "done" ? "check" : "sparkles",
    title,
    subtitle,
    percent: Math.round(fill * 100),
    fill,
  };
}

export function seededJob(id: string): JobOut {
  return {
    id,
    type: "batch_generate",
    status: "running",
    total: 0,
    done: 0,
    failed: 0,
    results: {},
    error: null,
    created_at: "",
  };
}

export function priceLine(price: number | undefined): string {
  return price === undefined ? "登录后由平台生图" : `登录后由平台生图（${price} 积分/张，按张扣费，失败自动退回）。`;
}

// The job's results without the shot's entry: a new image of the shot clears its batch error.
export function withoutResult(job: JobOut, shotId: string): JobOut {
  if (!(shotId in job.results)) return job;
  const results = { ...job.results };
  delete results[shotId];
  return { ...job, results };
}
