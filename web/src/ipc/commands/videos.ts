import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";
import type { JobStarted } from "./jobs";

// One planned segment; an entry the core never generated has an empty id and the status "idle".
export interface VideoSegmentOut {
  id: string;
  group_index: number;
  shot_ids: string[];
  status: string;
  storage_key: string | null;
  error: string | null;
  created_at: string;
  updated_at: string;
}

// A joined film; its duration is the core's estimate in seconds.
export interface VideoClipOut {
  id: string;
  storage_key: string;
  duration: number;
  format: string;
  created_at: string;
}

export const listVideoSegments = (projectId: string) =>
  invokeCmd<VideoSegmentOut[]>("list_video_segments", { projectId });

// Newest first: the first one is the project's film.
export const listVideoClips = (projectId: string) => invokeCmd<VideoClipOut[]>("list_video_clips", { projectId });

export const generateVideos = (projectId: string, model: string, resolution: string) =>
  invokeCmd<JobStarted>("generate_videos", { projectId, model, resolution, ...cloudToken() });

export const regenerateVideoSegment = (
  projectId: string,
  model: string,
  resolution: string,
  groupIndex: number,
  shotIds: readonly string[],
) =>
  invokeCmd<JobStarted>("regenerate_video_segment", {
    projectId,
    model,
    resolution,
    groupIndex,
    shotIds,
    ...cloudToken(),
  });

// The saved file's path, or null when the user closed the folder picker.
export const exportVideoSegment = (projectId: string, segmentId: string) =>
  invokeCmd<string | null>("export_video_segment", { projectId, segmentId });

export const exportVideo = (projectId: string, allowPartial: boolean) =>
  invokeCmd<VideoClipOut>("export_video", { projectId, allowPartial });

export const exportVideoClip = (projectId: string) => invokeCmd<string | null>("export_video_clip", { projectId });

export const rewriteVideoAct = (projectId: string, groupIndex: number, shotIds: readonly string[]) =>
  invokeCmd<JobStarted>("rewrite_video_act", { projectId, groupIndex, shotIds, ...cloudToken() });
