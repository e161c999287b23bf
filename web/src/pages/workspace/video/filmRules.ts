import type { VideoSegmentOut } from "../../../ipc/commands";

export const NOTHING_TO_JOIN = "还没有可合并的视频分段，请先生成成功至少一个分段。";

export function segmentReady(segment: VideoSegmentOut): boolean {
  return segment.status === "done" && Boolean(segment.storage_key?.trim());
}

export interface FilmProgress {
  ready: number;
  all: number;
  headline: string;
  hint: string | null;
  allReady: boolean;
}

export function filmProgress(segments: readonly VideoSegmentOut[]): FilmProgress {
  const all = segments.length;
  const ready = segments.filter(segmentReady).length;
  if (all === 0) return { ready, all, headline: "尚未生成分段", hint: null, allReady: false };
  let hint = "请到「视频分段」生成视频，至少一段成功后即可合并导出。";
  if (ready === all) hint = "全部分段就绪，可合并为一个成片视频。";
  else if (ready > 0) hint = "可合并已完成的视频；失败或未完成的分段将在确认后跳过。";
  return { ready, all, headline: `${ready} / ${all} 段已完成`, hint, allReady: ready === all };
}

export interface PartialJoinQuestion {
  title: string;
  message: string;
  confirmText: string;
  cancelText: string;
}

// Null when every segment is ready and the join needs no question.
export function partialJoinQuestion(
  segments: readonly VideoSegmentOut[],
  filmExists: boolean,
): PartialJoinQuestion | null {
  const missing = segments.filter((segment) => !segmentReady(segment));
  if (missing.length === 0) return null;
  const numbers = missing.map((segment) => segment.group_index + 1).sort((a, b) => a - b);
  const ready = segments.length - missing.length;
  return {
    title: "部分分段未完成，仍要合并？",
    message:
      `当前共 ${segments.length} 段视频，第 ${numbers.join("、")} 段生成失败或尚未完成。继续后将跳过这 ${missing.length} 段，` +
      `按原顺序合并已完成的 ${ready} 段视频，成片内容将不完整。` +
      (filmExists ? "重新合并会替换当前成片。" : ""),
    confirmText: "仅合并已完成分段",
    cancelText: "取消",
  };
}

export function filmDurationText(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const rest = Math.round(seconds - minutes * 60);
  return minutes > 0 ? `约 ${minutes} 分 ${rest} 秒` : `约 ${rest} 秒`;
}
