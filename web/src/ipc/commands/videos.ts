import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";
import type { JobStarted } from "./jobs";

export const rewriteVideoAct = (projectId: string, groupIndex: number, shotIds: readonly string[]) =>
  invokeCmd<JobStarted>("rewrite_video_act", { projectId, groupIndex, shotIds, ...cloudToken() });
