import { invokeCmd } from "../invoke";

export interface ShotImageOut {
  id: string;
  storage_key: string;
  prompt: string | null;
  params: unknown;
  is_selected: boolean;
  created_at: string;
}

// The file's bytes as they are; the bridge hands them over as Base64.
export const uploadShotImage = (shotId: string, bytes: Uint8Array, filename: string) =>
  invokeCmd<ShotImageOut>("upload_shot_image", { shotId, bytes, filename });
