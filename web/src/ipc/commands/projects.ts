import { invokeCmd } from "../invoke";

export type ProjectType = "image" | "comic" | "video" | "replacement";

export interface ProjectOut {
  id: string;
  name: string;
  script: string;
  status: string;
  style_id: string | null;
  style_name: string | null;
  narrator_voice_id: string | null;
  aspect_ratio: string;
  type: ProjectType;
  shot_count: number;
  cover_storage_key: string | null;
  created_at: string;
  updated_at: string;
}

export interface ProjectCreate {
  name: string;
  type: ProjectType;
  aspect_ratio?: string;
}

// A key left out stays as it is; a null narrator voice clears it.
export interface ProjectUpdate {
  name?: string;
  script?: string;
  aspect_ratio?: string;
  style_id?: string;
  narrator_voice_id?: string | null;
}

export const listProjects = () => invokeCmd<ProjectOut[]>("list_projects");

export const createProject = (body: ProjectCreate) => invokeCmd<ProjectOut>("create_project", { body });

export const deleteProject = (projectId: string) => invokeCmd<null>("delete_project", { projectId });

export const getProject = (projectId: string) => invokeCmd<ProjectOut>("get_project", { projectId });

export const updateProject = (projectId: string, body: ProjectUpdate) =>
  invokeCmd<ProjectOut>("update_project", { projectId, body });
