import type { ImageProjectDraft, ImageProjectOutput } from "../../ipc/commands";
import { codePointCount } from "../../lib/text";

export const MAX_PROMPT_CODE_POINTS = 8000;
export const PROMPT_LIMIT_TEXT = "生图指令最多支持 8000 字。";

export function promptTooLong(prompt: string): boolean {
  return codePointCount(prompt) > MAX_PROMPT_CODE_POINTS;
}

// A draft the core would refuse is kept on screen and not sent.
export function draftSavable(draft: ImageProjectDraft): boolean {
  return draft.name.trim() !== "" && !promptTooLong(draft.prompt);
}

export function draftGeneratable(draft: ImageProjectDraft): boolean {
  return draftSavable(draft) && draft.prompt.trim() !== "";
}

export function sameDraft(a: ImageProjectDraft | null, b: ImageProjectDraft | null): boolean {
  return (
    a === b ||
    (a !== null && b !== null && a.name === b.name && a.prompt === b.prompt && a.aspect_ratio === b.aspect_ratio)
  );
}

// The output on show: the chosen one while it exists, else the newest.
export function shownOutput(
  outputs: readonly ImageProjectOutput[],
  chosenId: string | null,
): ImageProjectOutput | null {
  return outputs.find((output) => output.id === chosenId) ?? outputs[0] ?? null;
}

// Outputs are listed newest first and numbered from the oldest.
export function outputLabel(outputs: readonly ImageProjectOutput[], position: number): string {
  return `查看生成结果 ${outputs.length - position}`;
}

export type ImageAction = "reference" | "generate";

export function submitLabel(generating: boolean, busy: boolean): string {
  if (generating) return "正在生成…";
  if (busy) return "正在处理…";
  return "立即生成";
}

export function emptyResultText(generating: boolean, busy: boolean): string {
  if (generating) return "正在生成图片…";
  if (busy) return "正在处理图片…";
  return "生成的图片会显示在这里";
}
