import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";
import type { ImportedClip, ProjectDraft, ReplacementPerson, Shot, TaskRecord } from "../../replacement/types";

export interface ReplacementProject {
  name: string;
  draft: ProjectDraft | null;
  sourceAvailable: boolean;
}

// The id of the project the draft became, or null when it became none.
export const adoptReplacementDraft = (draft: unknown) => invokeCmd<string | null>("adopt_replacement_draft", { draft });

export const getReplacementProject = (projectId: string) =>
  invokeCmd<ReplacementProject>("get_replacement_project", { projectId });

export const saveReplacementProject = (projectId: string, draft: ProjectDraft) =>
  invokeCmd<unknown>("save_replacement_project", { projectId, draft }).then(() => undefined);

export const discardReplacementDraft = (draftId: string) =>
  invokeCmd<unknown>("discard_replacement_draft", { draftId }).then(() => undefined);

// Null when the user closed the file picker.
export const importReplacementVideo = () => invokeCmd<ImportedClip | null>("import_replacement_video");

// The JPEG of one frame, as bytes or, from older shells, as a list of byte values.
export const replacementFrame = (draftId: string, frame: number) =>
  invokeCmd<Uint8Array | number[]>("replacement_frame", { draftId, frame });

// Without character ids the core asks for photos on disk; an empty list means the user cancelled.
export const selectReplacementPeople = (projectId: string, characterIds: string[] | null) =>
  invokeCmd<ReplacementPerson[]>("select_replacement_people", {
    projectId,
    ...(characterIds ? { characterIds } : {}),
  });

export const prepareReplacementVideo = (draftId: string, shots: Shot[], personCount: number, operationId: string) =>
  invokeCmd<unknown>("prepare_replacement_video", { draftId, shots, personCount, operationId }).then(() => undefined);

export interface SubmitTerms {
  requestId: string;
  duration: number;
  expectedPrice: number;
}

export const submitReplacementVideo = (projectId: string, terms: SubmitTerms) =>
  invokeCmd<TaskRecord>("submit_replacement_video", { projectId, ...terms, ...cloudToken() });

export const cacheReplacementSegment = (projectId: string, batchId: string, index: number) =>
  invokeCmd<unknown>("cache_replacement_segment", { projectId, batchId, index, ...cloudToken() }).then(() => undefined);

export const downloadReplacementVideo = (draftId: string, taskId: string, matchSourceDuration: boolean) =>
  invokeCmd<unknown>("download_replacement_video", { draftId, taskId, matchSourceDuration, ...cloudToken() }).then(
    () => undefined,
  );

// The frame count of the assembled film.
export const assembleReplacementVideo = (
  projectId: string,
  batchId: string,
  resultId: string,
  tasks: (string | null)[],
) => invokeCmd<number>("assemble_replacement_video", { projectId, batchId, resultId, tasks });

// The saved file's path, or null when the user cancelled the folder choice.
export const exportReplacementVideo = (projectId: string, draftId: string, taskId: string) =>
  invokeCmd<string | null>("export_replacement_video", { projectId, draftId, taskId });
