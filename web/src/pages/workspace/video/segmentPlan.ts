import { isVideoModerationError, videoGenerationErrorMessage } from "../../../ipc";
import type { ShotOut, VideoSegmentOut } from "../../../ipc/commands";

export const SHOTS_PER_SEGMENT = 5;
export const ACT_HEADING_PREFIX = /^第\s*[0-9０-９一二两三四五六七八九十百千零]+\s*幕\s*[：:、·—-]?\s*/;

// One planned segment: the core numbers its groups the same way, so `index` is its group index.
export interface SegmentEntry {
  index: number;
  isAct: boolean;
  // The act's number from 1; 0 for shots without act.
  seq: number;
  title: string;
  shots: ShotOut[];
  segment: VideoSegmentOut | null;
}

function actTitle(shots: readonly ShotOut[]): string {
  for (const shot of shots) {
    const title = shot.act_title?.trim();
    if (title) return title.replace(ACT_HEADING_PREFIX, "");
  }
  return "";
}

function chunks<T>(items: readonly T[]): T[][] {
  const out: T[][] = [];
  for (let start = 0; start < items.length; start += SHOTS_PER_SEGMENT)
    out.push(items.slice(start, start + SHOTS_PER_SEGMENT));
  return out;
}

type Planned = Omit<SegmentEntry, "index" | "segment">;

function loosePlans(shots: readonly ShotOut[]): Planned[] {
  return chunks(shots).map((group) => ({ isAct: false, seq: 0, title: "", shots: group }));
}

function actPlans(shots: readonly ShotOut[]): Planned[] {
  const acts = new Map<number, ShotOut[]>();
  for (const shot of shots) {
    if (shot.act_index === null) continue;
    const act = acts.get(shot.act_index);
    if (act) act.push(shot);
    else acts.set(shot.act_index, [shot]);
  }
  const lowest = (act: readonly ShotOut[]) => Math.min(...act.map((shot) => shot.index));
  const ordered = [...acts.values()].sort((a, b) => lowest(a) - lowest(b));
  return ordered.flatMap((act, position) => {
    const sorted = [...act].sort((a, b) => a.index - b.index);
    const title = actTitle(sorted);
    return chunks(sorted).map((group, part) => ({
      isAct: true,
      seq: position + 1,
      title: part === 0 ? title : `${title}（续）`,
      shots: group,
    }));
  });
}

export function planVideoSegments(shots: readonly ShotOut[], segments: readonly VideoSegmentOut[]): SegmentEntry[] {
  const withAct = shots.some((shot) => shot.act_index !== null);
  const plans = withAct
    ? [...actPlans(shots), ...loosePlans(shots.filter((shot) => shot.act_index === null))]
    : loosePlans(shots);
  return plans.map((plan, index) => ({
    ...plan,
    index,
    segment: segments.find((segment) => segment.group_index === index) ?? null,
  }));
}

export function entryStatus(entry: SegmentEntry): string {
  return entry.segment?.status ?? "idle";
}

export function entryDone(entry: SegmentEntry): boolean {
  return entryStatus(entry) === "done";
}

export function hasStoredVideo(entry: SegmentEntry): boolean {
  return entryDone(entry) && Boolean(entry.segment?.storage_key?.trim());
}

function shotRange(entry: SegmentEntry): string {
  const first = entry.shots[0].index + 1;
  const last = entry.shots[entry.shots.length - 1].index + 1;
  return last > first ? `${first}–${last}` : String(first);
}

export interface EntryHeading {
  title: string;
  // The segment's place, shown small beside an act's title.
  detail: string | null;
}

export function entryHeading(entry: SegmentEntry): EntryHeading {
  if (entry.isAct) {
    return {
      title: entry.title ? `第 ${entry.seq} 幕 · ${entry.title}` : `第 ${entry.seq} 幕`,
      detail: `第 ${entry.index + 1} 段 · 镜头 ${shotRange(entry)}`,
    };
  }
  return { title: `第 ${entry.index + 1} 段 · 分镜 ${shotRange(entry)}`, detail: null };
}

export function entrySummary(entry: SegmentEntry, seconds: number): string {
  return `${entry.shots.length} 个镜头 · ${seconds} 秒 · 含音频`;
}

export function rewriteLabel(entry: SegmentEntry): string {
  return entry.isAct ? `第 ${entry.seq} 幕` : `第 ${entry.index + 1} 段`;
}

export type StatusIcon = "check" | "spinner" | "warning" | "film";

const STATUS_LABELS: Record<string, { text: string; icon?: StatusIcon }> = {
  done: { text: "已完成", icon: "check" },
  processing: { text: "云端生成中", icon: "spinner" },
  queued: { text: "排队等待生成" },
  pending: { text: "等待提交" },
  failed: { text: "失败", icon: "warning" },
  idle: { text: "待生成" },
};

// A status the page has no words for (such as a stale segment) shows no label.
export function statusLabel(status: string): { text: string; icon?: StatusIcon } | null {
  return STATUS_LABELS[status] ?? null;
}

export interface Placeholder {
  icon: StatusIcon;
  text: string;
  detail: string;
}

export function placeholderOf(entry: SegmentEntry, seconds: number): Placeholder {
  const status = entryStatus(entry);
  const summary = entrySummary(entry, seconds);
  if (status === "processing") return { icon: "spinner", text: "云端生成中…", detail: "请耐心等待" };
  if (status === "failed") return { icon: "warning", text: "生成失败", detail: summary };
  if (status === "queued") return { icon: "film", text: "排队等待生成", detail: "轮到此任务后开始生成并扣费" };
  if (status === "pending") return { icon: "film", text: "等待提交", detail: summary };
  return { icon: "film", text: "待生成", detail: summary };
}

// The failure to show under a segment: a job's fresh report first, else what the record keeps.
export function entryError(entry: SegmentEntry, localError: string | undefined): string | null {
  if (localError) return localError;
  const status = entryStatus(entry);
  if (status === "failed" || status === "done") return entry.segment?.error || null;
  return null;
}

// What the core writes on a segment the end of an earlier run of the program cut short. Nothing
// was refused, so the page shows these words instead of the one sentence for a failed generation.
export const INTERRUPTED_SEGMENT = "生成过程中程序已关闭，请重新生成本段视频";

export interface ErrorNotice {
  text: string;
  // A done segment whose new run failed: its video stays, which the notice adds on a line of its own.
  kept: boolean;
  // The refusal came from content moderation: the act's script can be rewritten.
  offersRewrite: boolean;
}

export function errorNotice(entry: SegmentEntry, localError: string | undefined): ErrorNotice | null {
  const status = entryStatus(entry);
  const error = entryError(entry, localError) ?? "";
  if (status !== "failed" && !(status === "done" && error)) return null;
  const message = error === INTERRUPTED_SEGMENT ? error : videoGenerationErrorMessage(error);
  return {
    text: message,
    kept: status === "done",
    offersRewrite: isVideoModerationError(error),
  };
}
