import { ERROR_CODES } from "./commandTable";

export const INSUFFICIENT_BALANCE_MESSAGE = "积分余额不足，请充值后使用";
export const VIDEO_GENERATION_FAILURE = "当前内容不合规，请编辑内容后重新生成";
export const MAX_PASSWORD_BYTES = 72;

// Provider failures forwarded by the core may start with transport noise such as
// "图片请求失败: HTTP 500: "; repeated, in any case.
export const ERROR_PREFIX = /^(?:(?:[^\r\n:：]*请求失败\s*[:：]\s*)?HTTP\s+\d{3}\s*[:：]\s*)+/i;

function withoutPrefix(message: string): string {
  return message.replace(ERROR_PREFIX, "").trim();
}

// A failure's code tells it apart; the text is matched only for the failures stored in job, style
// and character records, which keep their text and no code.
export function isInsufficientBalanceError(message: string, code?: string): boolean {
  if (code === ERROR_CODES.insufficient_balance) return true;
  const text = withoutPrefix(message);
  return text !== "" && (text.startsWith("积分余额不足") || text.startsWith("当前积分不足以生成完整视频"));
}

export function generationErrorMessage(message: string): string {
  if (isInsufficientBalanceError(message)) return INSUFFICIENT_BALANCE_MESSAGE;
  return withoutPrefix(message) || "生成失败，请稍后重试";
}

// The video service's refusal reaches the pages only as a segment's or task's stored text.
export function isVideoModerationError(text: string): boolean {
  if (!text) return false;
  const lower = text.toLowerCase();
  return (
    lower.includes("outputvideosensitivecontentdetected") ||
    lower.includes("sensitive information") ||
    text.includes("生成的视频可能包含敏感信息") ||
    lower.includes("任务处理失败，请稍后重试；如持续失败，请联系客服并提供任务id")
  );
}

export function videoGenerationErrorMessage(...texts: string[]): string {
  return texts.some((text) => isInsufficientBalanceError(text))
    ? INSUFFICIENT_BALANCE_MESSAGE
    : VIDEO_GENERATION_FAILURE;
}
