import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";

export interface CharacterRefOut {
  id: string;
  name: string;
  primary_image_storage_key: string | null;
}

export interface ShotOut {
  id: string;
  project_id: string;
  index: number;
  content: string;
  prompt: string | null;
  style_hint: string | null;
  style_id: string | null;
  style_name: string | null;
  status: string;
  character_ids: string[];
  characters: CharacterRefOut[];
  selected_image_storage_key: string | null;
  image_count: number;
  act_index: number | null;
  act_title: string | null;
  act_scene: string | null;
  act_mood: string | null;
  shot_size: string | null;
  camera: string | null;
  audio: string | null;
  created_at: string;
  updated_at: string;
}

export interface ShotImageOut {
  id: string;
  storage_key: string;
  prompt: string | null;
  params: unknown;
  is_selected: boolean;
  created_at: string;
}

// A key left out stays as it is; null clears a text field.
export interface ShotUpdate {
  content?: string;
  character_ids?: string[];
  shot_size?: string | null;
  camera?: string | null;
  audio?: string | null;
  act_scene?: string | null;
  act_mood?: string | null;
}

export interface ShotPlacement {
  shot_id: string;
  target_shot_id: string;
  after: boolean;
}

// The whole new order, or (video projects) one shot placed beside another, possibly in another act.
export type ShotOrder = { shot_ids: string[] } | { placement: ShotPlacement };

export const listShots = (projectId: string) => invokeCmd<ShotOut[]>("list_shots", { projectId });

export const addShot = (projectId: string) => invokeCmd<ShotOut>("add_shot", { projectId, body: { content: "" } });

export const deleteShot = (shotId: string) => invokeCmd<null>("delete_shot", { shotId });

export const updateShot = (shotId: string, body: ShotUpdate) => invokeCmd<ShotOut>("update_shot", { shotId, body });

export const reorderShots = (projectId: string, body: ShotOrder) =>
  invokeCmd<ShotOut[]>("reorder_shots", { projectId, body });

export const generateShot = (shotId: string) =>
  invokeCmd<ShotImageOut>("generate_shot", { shotId, body: {}, ...cloudToken() });

export const regenerateShot = (shotId: string) =>
  invokeCmd<ShotImageOut>("regenerate_shot", { shotId, body: {}, ...cloudToken() });

// The file's bytes as they are; the bridge hands them over as Base64.
export const uploadShotImage = (shotId: string, bytes: Uint8Array, filename: string) =>
  invokeCmd<ShotImageOut>("upload_shot_image", { shotId, bytes, filename });

export const listShotImages = (shotId: string) => invokeCmd<ShotImageOut[]>("list_shot_images", { shotId });

export const selectShotImage = (shotId: string, imageId: string) =>
  invokeCmd<ShotImageOut>("select_shot_image", { shotId, imageId });
