import type { Pricing } from "../auth/types";
import { MAX_REPLACEMENT_SEGMENT_FRAMES, VIDEO_FPS } from "./constants";
import type { Shot } from "./types";

export interface PlannedSegment {
  start: number;
  end: number;
  generate: boolean;
}

export function clipSeconds(frames: number): number {
  return frames / VIDEO_FPS;
}

export function isLongClip(frames: number): boolean {
  return frames > MAX_REPLACEMENT_SEGMENT_FRAMES;
}

export function replacementSegmentDuration(frames: number): number {
  return Math.max(5, Math.ceil(frames / VIDEO_FPS));
}

// Segments end at shot ends wherever they can; a shot longer than what a segment has left is cut.
export function planReplacementSegments(shots: Shot[]): PlannedSegment[] {
  const segments: PlannedSegment[] = [];
  let start = 0;
  let index = 0;
  while (index < shots.length) {
    const limit = start + MAX_REPLACEMENT_SEGMENT_FRAMES;
    let end = start;
    let generate = false;
    while (index < shots.length && shots[index].end <= limit) {
      generate ||= shots[index].marks.length > 0;
      end = shots[index].end;
      index += 1;
    }
    if (end === start) {
      end = limit;
      generate = shots[index].marks.length > 0;
    }
    segments.push({ start, end, generate });
    start = end;
  }
  return segments;
}

// Credits for a result of the given whole seconds, or null when the price list does not say.
export function price(pricing: Pricing | undefined, seconds: number): number | null {
  const listed = pricing?.video_replacement_per_duration_fen?.[String(seconds)];
  if (typeof listed === "number") return listed;
  const perSecond = pricing?.video_replacement_per_second_fen;
  return perSecond ? perSecond * seconds : null;
}

export function shortClipDuration(frames: number): number {
  return Math.round(clipSeconds(frames));
}

export function generationPrice(pricing: Pricing | undefined, shots: Shot[], frames: number): number | null {
  if (!isLongClip(frames)) return price(pricing, shortClipDuration(frames));
  let total = 0;
  for (const segment of planReplacementSegments(shots)) {
    if (!segment.generate) continue;
    const cost = price(pricing, replacementSegmentDuration(segment.end - segment.start));
    if (cost === null) return null;
    total += cost;
  }
  return total;
}

export function formatCredits(value: number): string {
  return value.toLocaleString("zh-CN");
}
