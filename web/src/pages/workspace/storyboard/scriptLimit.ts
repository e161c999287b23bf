import { codePointCount } from "../../../lib/text";

export const MAX_SCRIPT_CHARS = 5000;

// Counted in code points, as the core counts: an emoji is one character.
export function scriptLength(script: string): number {
  return codePointCount(script);
}

export function scriptOverLimit(script: string): boolean {
  return scriptLength(script) > MAX_SCRIPT_CHARS;
}

export function scriptLimitText(count: number): string {
  return `脚本最多支持 ${MAX_SCRIPT_CHARS} 字，当前 ${count} 字，请精简后再试`;
}
