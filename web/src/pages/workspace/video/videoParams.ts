import { readStorage, VIDEO_PARAMS_KEY_PREFIX, writeStorage } from "../../../ipc";

export type VideoModel = "mini" | "standard";

export interface VideoParams {
  model: VideoModel;
  resolution: string;
}

export const VIDEO_MODELS: readonly { key: VideoModel; label: string }[] = [
  { key: "mini", label: "标准版" },
  { key: "standard", label: "高级版" },
];

export const VIDEO_RESOLUTIONS: Record<VideoModel, readonly string[]> = {
  mini: ["480p", "720p"],
  standard: ["1080p", "4K"],
};

export const DEFAULT_VIDEO_RESOLUTION: Record<VideoModel, string> = { mini: "720p", standard: "1080p" };

const FALLBACK: VideoParams = { model: "mini", resolution: DEFAULT_VIDEO_RESOLUTION.mini };

function storageKey(projectId: string): string {
  return VIDEO_PARAMS_KEY_PREFIX + projectId;
}

// The stored text of a project's choice, read as forgivingly as the page wrote it over versions.
export function parseVideoParams(text: string | null): VideoParams {
  if (text === null) return FALLBACK;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return FALLBACK;
  }
  const record = typeof stored === "object" && stored !== null ? (stored as Record<string, unknown>) : {};
  const model: VideoModel = record.model === "standard" || record.model === "mini" ? record.model : "mini";
  const resolution =
    typeof record.resolution === "string" && VIDEO_RESOLUTIONS[model].includes(record.resolution)
      ? record.resolution
      : DEFAULT_VIDEO_RESOLUTION[model];
  return { model, resolution };
}

export function loadVideoParams(projectId: string): VideoParams {
  return parseVideoParams(readStorage(storageKey(projectId)));
}

export function storeVideoParams(projectId: string, params: VideoParams): void {
  writeStorage(storageKey(projectId), JSON.stringify({ model: params.model, resolution: params.resolution }));
}

export interface VideoPricing {
  video_segment_seconds?: number;
  video_per_segment_fen?: Record<string, number>;
}

export const DEFAULT_SEGMENT_SECONDS = 15;

export function segmentSeconds(pricing: VideoPricing | undefined): number {
  return pricing?.video_segment_seconds ?? DEFAULT_SEGMENT_SECONDS;
}

export function priceLine(pricing: VideoPricing | undefined, resolution: string): string {
  const price = pricing?.video_per_segment_fen?.[resolution];
  if (typeof price === "number") {
    return `按量计费：当前所选画质 ${price} 积分/段（每段 ${segmentSeconds(pricing)} 秒），生成失败自动退回积分。`;
  }
  return "按量计费：每段按所选分辨率计价，生成失败自动退回积分；登录后可见具体单价。";
}
