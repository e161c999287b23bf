import { ERROR_CODES } from "./commandTable";
import { generationErrorMessage, INSUFFICIENT_BALANCE_MESSAGE, isInsufficientBalanceError } from "./errorText";

export class ApiError extends Error {
  readonly status: number;
  readonly code?: string;

  constructor(status: number, message: string, code?: string) {
    let text = message;
    if (isInsufficientBalanceError(message, code)) text = INSUFFICIENT_BALANCE_MESSAGE;
    else if (code === ERROR_CODES.image_provider_error || code === ERROR_CODES.video_provider_error)
      text = generationErrorMessage(message);
    super(text);
    this.name = "ApiError";
    this.status = status;
    if (code !== undefined) this.code = code;
  }
}

// Thrown when the login changed under an operation or the layer already handled the failure:
// pages swallow it without a word.
export function cancelledError(): ApiError {
  return new ApiError(0, "", ERROR_CODES.cancelled);
}

export function isCancelled(error: unknown): boolean {
  return error instanceof ApiError && error.status === 0 && error.code === ERROR_CODES.cancelled;
}

// The text a page shows for a failure, or null for the cancellation error. A failure that carries
// no message of its own (a bare status, a network error) gets the caller's sentence.
export function failureMessage(error: unknown, fallback: string): string | null {
  if (isCancelled(error)) return null;
  if (error instanceof ApiError && error.message) return error.message;
  return fallback;
}

// The cloud's error body is {"message", "code"}. Without a message the error's text stays empty
// and the page supplies its own sentence (the status line is not fit to show).
export async function readApiError(response: Response): Promise<ApiError> {
  let body: unknown;
  try {
    body = JSON.parse(await response.text());
  } catch {
    return new ApiError(response.status, "");
  }
  const record = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
  const message = typeof record.message === "string" ? record.message : "";
  const code = typeof record.code === "string" ? record.code : undefined;
  return new ApiError(response.status, message, code);
}
