import { invokeCmd } from "../invoke";

export type ProjectType = "image" | "comic" | "video" | "replacement";

export interface ProjectOut {
  id: string;
  name: string;
  type: ProjectType;
  status: string;
  script: string;
  shot_count: number;
  cover_storage_key: string | null;
  updated_at: string;
}

export interface ProjectCreate {
  name: string;
  type: ProjectType;
  aspect_ratio?: string;
}

export const listProjects = () => invokeCmd<ProjectOut[]>("list_projects");

export const createProject = (body: ProjectCreate) => invokeCmd<ProjectOut>("create_project", { body });

export const deleteProject = (projectId: string) => invokeCmd<null>("delete_project", { projectId });
