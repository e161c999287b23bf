import { INSUFFICIENT_BALANCE_MESSAGE, isInsufficientBalanceError } from "../../ipc";
import type { StyleOut } from "../../features/styles";

export type CharacterKind = "person" | "product";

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

export function kindOf(character: CharacterOut): CharacterKind {
  return character.kind === "product" ? "product" : "person";
}

export function isActiveStyle(styles: readonly StyleOut[], styleId: string): boolean {
  return styles.some((style) => style.id === styleId);
}

// The toast for a generation that has just finished, by its outcome.
export function finishedNotice(character: CharacterOut): { type: "success" | "error"; message: string } {
  const label = kindOf(character) === "product" ? "产品设定图" : "形象图";
  if (character.status === "failed" || character.error) {
    const error = character.error ?? "";
    const message = isInsufficientBalanceError(error) ? INSUFFICIENT_BALANCE_MESSAGE : `「${character.name}」${label}生成失败：${error || "未知错误"}`;
    return { type: "error", message };
  }
  if (character.status === "pending") return { type: "success", message: `「${character.name}」${label}已生成，请在卡片上保存` };
  return { type: "success", message: `「${character.name}」${label}已更新` };
}
