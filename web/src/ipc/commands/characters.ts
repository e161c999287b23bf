import { cloudToken } from "../authSession";
import { invokeCmd } from "../invoke";

export interface CharacterOut {
  id: string;
  name: string;
  appearance: string;
  kind?: string | null;
  product_size?: string | null;
  style_id?: string | null;
  style_name?: string | null;
  voice_id?: string | null;
  primary_image?: { storage_key: string } | null;
  image_count: number;
  status: string;
  error?: string | null;
}

export interface CharacterImageOut {
  id: string;
  storage_key: string;
  is_primary: boolean;
}

// The reference pictures are data URLs; a field left out stays as it is on update.
export interface CharacterBody {
  kind?: "product";
  name?: string;
  appearance: string;
  product_size?: string;
  style_id: string;
  voice_id?: string | null;
  product_sources?: string[];
  clothing_sources?: string[];
}

export const listCharacters = () => invokeCmd<CharacterOut[]>("list_characters");

export const createCharacter = (body: CharacterBody) =>
  invokeCmd<CharacterOut>("create_character", { body, ...cloudToken() });

export const updateCharacter = (characterId: string, body: CharacterBody) =>
  invokeCmd<CharacterOut>("update_character", { characterId, body });

export const finalizeCharacter = (characterId: string) =>
  invokeCmd<CharacterOut>("finalize_character", { characterId });

export const regenerateCharacterImage = (characterId: string) =>
  invokeCmd<CharacterOut>("regenerate_character_image", { characterId, ...cloudToken() });

export const deleteCharacter = (characterId: string) => invokeCmd<null>("delete_character", { characterId });

export const listCharacterImages = (characterId: string) =>
  invokeCmd<CharacterImageOut[]>("list_character_images", { characterId });

export const setPrimaryCharacterImage = (characterId: string, imageId: string) =>
  invokeCmd<CharacterImageOut>("set_primary_character_image", { characterId, imageId });

export const deleteCharacterImage = (characterId: string, imageId: string) =>
  invokeCmd<null>("delete_character_image", { characterId, imageId });

export const listProductSources = (characterId: string) => invokeCmd<string[]>("list_product_sources", { characterId });

export const listClothingSources = (characterId: string) =>
  invokeCmd<string[]>("list_clothing_sources", { characterId });
