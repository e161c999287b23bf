import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";

export type JobStatus = "pending" | "running" | "done" | "failed";

export interface JobResult {
  status: string;
  image_url?: string;
  error?: string;
}

export interface JobOut {
  id: string;
  type: string;
  status: JobStatus | string;
  total: number;
  done: number;
  failed: number;
  // Keyed by shot id (image batches) or by group index (video).
  results: Record<string, JobResult>;
  error: string | null;
  created_at: string;
  group_index?: number;
  target_shot_ids?: string[];
}

export interface JobStarted {
  id: string;
  type: string;
  status: string;
  total: number;
  project_id: string;
  group_index?: number;
}

export const listActiveJobs = (projectId: string) => invokeCmd<JobOut[]>("list_active_jobs", { projectId });

export const getJob = (jobId: string) => invokeCmd<JobOut>("get_job", { jobId });

export const splitStoryboard = (projectId: string) =>
  invokeCmd<JobStarted>("split_storyboard", { projectId, body: {}, ...cloudToken() });

export const generateBatch = (projectId: string) =>
  invokeCmd<JobStarted>("generate_batch", { projectId, body: { only_pending: true }, ...cloudToken() });
