import type { CharacterOut, ShotOut } from "../../../ipc/commands";

export interface CharacterOption {
  id: string;
  name: string;
  status: string;
  voice_id: string | null;
  kind: string | null;
  primary_image_storage_key: string | null;
}

export const MAX_ACT_CHARACTERS = 5;
export const MAX_ACT_VOICED = 2;
export const VOICED_LIMIT_REASON = `本幕最多选择 ${MAX_ACT_VOICED} 个已绑定音色的角色`;
export const TOTAL_LIMIT_REASON = `本幕人物和产品合计最多选择 ${MAX_ACT_CHARACTERS} 个`;

export function characterOption(character: CharacterOut): CharacterOption {
  return {
    id: character.id,
    name: character.name,
    status: character.status,
    voice_id: character.voice_id ?? null,
    kind: character.kind ?? null,
    primary_image_storage_key: character.primary_image?.storage_key ?? null,
  };
}

export function isProduct(option: CharacterOption): boolean {
  return option.kind === "product";
}

export function isVoiced(option: CharacterOption): boolean {
  return !isProduct(option) && Boolean(option.voice_id);
}

// Finished characters; a comic binds people only.
export function usableCharacters(options: readonly CharacterOption[], video: boolean): CharacterOption[] {
  return options.filter((option) => option.status === "active" && (video || !isProduct(option)));
}

// Why a character may not join one act of a video project, by character id. Characters the act
// already uses are never refused, so a second shot can bind them too.
export function actCharacterLimits(
  sectionShots: readonly ShotOut[],
  options: readonly CharacterOption[],
  usable: readonly CharacterOption[],
): Map<string, string> {
  const used = new Set(sectionShots.flatMap((shot) => shot.character_ids));
  const voiced = options.filter((option) => used.has(option.id) && isVoiced(option)).length;
  const reasons = new Map<string, string>();
  for (const option of usable) {
    if (used.has(option.id)) continue;
    if (isVoiced(option) && voiced >= MAX_ACT_VOICED) reasons.set(option.id, VOICED_LIMIT_REASON);
    else if (used.size >= MAX_ACT_CHARACTERS) reasons.set(option.id, TOTAL_LIMIT_REASON);
  }
  return reasons;
}
