import type { ShotOut, ShotUpdate } from "../../../ipc/commands";

export const VIDEO_TEXT_FIELDS = ["act_scene", "act_mood", "shot_size", "camera", "content", "audio"] as const;
export type VideoTextField = (typeof VIDEO_TEXT_FIELDS)[number];
export type VideoShotFields = Record<VideoTextField, string>;

export function videoFieldsOf(shot: ShotOut): VideoShotFields {
  return {
    act_scene: shot.act_scene ?? "",
    act_mood: shot.act_mood ?? "",
    shot_size: shot.shot_size ?? "",
    camera: shot.camera ?? "",
    content: shot.content,
    audio: shot.audio ?? "",
  };
}

const orNull = (text: string) => (text === "" ? null : text);

// Every field at once; an emptied one is cleared rather than stored as empty text.
export function videoShotBody(fields: VideoShotFields): ShotUpdate {
  return {
    content: fields.content,
    shot_size: orNull(fields.shot_size),
    camera: orNull(fields.camera),
    audio: orNull(fields.audio),
    act_scene: orNull(fields.act_scene),
    act_mood: orNull(fields.act_mood),
  };
}

// A video card's text save: the list keeps its own place, act and characters for the shot, which
// a move or a character change may have updated meanwhile.
export function mergeTextAnswer(listed: ShotOut, answer: ShotOut): ShotOut {
  return {
    ...answer,
    index: listed.index,
    act_index: listed.act_index,
    act_title: listed.act_title,
    character_ids: listed.character_ids,
    characters: listed.characters,
  };
}

export function mergeCharacterAnswer(listed: ShotOut, answer: ShotOut): ShotOut {
  return {
    ...listed,
    character_ids: answer.character_ids,
    characters: answer.characters,
    updated_at: answer.updated_at,
  };
}

export function toggledIds(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id];
}

// Whether the shot has a picture is told by its selected image (an upload counts).
export function hasImage(shot: ShotOut): boolean {
  return Boolean(shot.selected_image_storage_key);
}
