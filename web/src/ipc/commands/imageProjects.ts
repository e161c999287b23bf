import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";

export interface ImageProjectDraft {
  name: string;
  prompt: string;
  aspect_ratio: string;
}

// The stored references as data URLs, the first the main one, and the revision the core checks.
export interface ImageProjectReferences {
  sources: string[];
  version: string;
}

export interface ImageProjectOutput {
  id: string;
  storage_key: string;
  prompt: string;
  aspect_ratio: string;
  created_at: string;
}

export interface ImageProjectView {
  draft: ImageProjectDraft;
  references: ImageProjectReferences;
  // Newest first.
  outputs: ImageProjectOutput[];
  // The core is working on an image of this project right now.
  busy: boolean;
}

export const getImageProject = (projectId: string) => invokeCmd<ImageProjectView>("get_image_project", { projectId });

export const saveImageProject = (projectId: string, draft: ImageProjectDraft) =>
  invokeCmd<null>("save_image_project", {
    projectId,
    draft: { name: draft.name, prompt: draft.prompt, aspect_ratio: draft.aspect_ratio },
  });

export const saveImageProjectReferences = (projectId: string, sources: readonly string[], referenceVersion: string) =>
  invokeCmd<ImageProjectReferences>("save_image_project_references", { projectId, sources, referenceVersion });

export const generateProjectImage = (projectId: string, draft: ImageProjectDraft, referenceVersion: string) =>
  invokeCmd<ImageProjectOutput>("generate_project_image", {
    projectId,
    draft: { name: draft.name, prompt: draft.prompt, aspect_ratio: draft.aspect_ratio },
    referenceVersion,
    ...cloudToken(),
  });

// The saved file's path, or null when the user closed the folder picker.
export const exportProjectImage = (projectId: string, outputId: string) =>
  invokeCmd<string | null>("export_project_image", { projectId, outputId });
