import { INSUFFICIENT_BALANCE_MESSAGE, isInsufficientBalanceError } from "../../ipc";
import type { CharacterOut, StyleOut } from "../../ipc/commands";

export type CharacterKind = "person" | "product";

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
    const message = isInsufficientBalanceError(error)
      ? INSUFFICIENT_BALANCE_MESSAGE
      : `「${character.name}」${label}生成失败：${error || "未知错误"}`;
    return { type: "error", message };
  }
  if (character.status === "pending")
    return { type: "success", message: `「${character.name}」${label}已生成，请在卡片上保存` };
  return { type: "success", message: `「${character.name}」${label}已更新` };
}
