import { assetUrl } from "../ipc";
import { MAX_REPLACEMENT_SEGMENT_FRAMES, VIDEO_FPS } from "./constants";
import type { ImportedClip, ProjectDraft, ReplacementPerson, TaskRecord } from "./types";

// A fresh import: one shot per cut, nobody marked or chosen yet.
export function initialDraft(clip: ImportedClip): ProjectDraft {
  const ends = [...clip.cuts.slice(1), clip.frames];
  return {
    clip,
    shots: ends.map((end) => ({ end, marks: [] })),
    people: [],
    duration: Math.min(MAX_REPLACEMENT_SEGMENT_FRAMES / VIDEO_FPS, Math.round(clip.frames / VIDEO_FPS)),
  };
}

export function isActiveTask(task: TaskRecord | null | undefined): boolean {
  return !!task && task.status !== "failed" && task.status !== "completed";
}

// While the cloud works on the project its marks and people stay as they were sent.
export function isBusy(draft: ProjectDraft | null): boolean {
  if (!draft) return false;
  return isActiveTask(draft.task) || !!draft.submission || (!!draft.batch && !draft.batch.paused);
}

export function without<K extends keyof ProjectDraft>(draft: ProjectDraft, ...keys: K[]): ProjectDraft {
  const copy = { ...draft };
  for (const key of keys) delete copy[key];
  return copy;
}

export function clipFileUrl(clipId: string, fileName: string, version?: string | null): string | null {
  const url = assetUrl(`${clipId}_${fileName}`);
  if (!url) return null;
  return version ? `${url}?v=${encodeURIComponent(version)}` : url;
}

export function personPhotoFile(person: ReplacementPerson): string {
  return person.id ? `person-${person.id}.jpg` : "person.jpg";
}

export function hasMarks(draft: ProjectDraft | null): boolean {
  return !!draft && draft.shots.some((shot) => shot.marks.length > 0);
}
