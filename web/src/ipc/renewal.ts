import { ApiError, cancelledError, readApiError } from "./apiError";
import { assertAuthSession, getAccessToken, getRefreshToken, storeTokens } from "./authSession";
import { cloudUrl } from "./config";

const EXPIRY_MARGIN_SECONDS = 60;
const REFRESH_TIMEOUT_MS = 15_000;
const NETWORK_MESSAGE = "暂时无法验证登录，请检查网络后重试";
const BAD_ANSWER_MESSAGE = "登录服务响应异常，请稍后重试";

// Reads the payload's exp without verifying the signature; unreadable tokens never count as expiring.
export function tokenExpiresSoon(token: string, nowMs: number = Date.now()): boolean {
  const payload = token.split(".")[1];
  if (payload === undefined) return false;
  try {
    const claims: unknown = JSON.parse(atob(payload.replace(/-/g, "+").replace(/_/g, "/")));
    const exp = typeof claims === "object" && claims !== null ? (claims as { exp?: unknown }).exp : undefined;
    return typeof exp === "number" && exp <= nowMs / 1000 + EXPIRY_MARGIN_SECONDS;
  } catch {
    return false;
  }
}

interface TokenPair {
  accessToken: string;
  refreshToken: string;
}

// None when the cloud refuses the refresh token.
export async function requestTokenRefresh(refreshToken: string): Promise<TokenPair | null> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), REFRESH_TIMEOUT_MS);
  let response: Response;
  let body: unknown;
  try {
    response = await fetch(cloudUrl("/auth/refresh"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ refresh_token: refreshToken }),
      signal: abort.signal,
    });
    if (response.status === 401) return null;
    if (!response.ok) throw await readApiError(response);
    body = JSON.parse(await response.text());
  } catch (error) {
    if (error instanceof ApiError) throw error;
    throw new ApiError(0, NETWORK_MESSAGE);
  } finally {
    clearTimeout(timer);
  }
  const record = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : {};
  const { access_token: access, refresh_token: refresh } = record;
  if (typeof access !== "string" || !access || typeof refresh !== "string" || !refresh) {
    throw new ApiError(502, BAD_ANSWER_MESSAGE);
  }
  return { accessToken: access, refreshToken: refresh };
}

interface PendingRenewal {
  authSession: string;
  refreshToken: string;
  promise: Promise<string | null>;
}

let pendingRenewal: PendingRenewal | null = null;

// Gives a usable access token, or none when the login cannot be renewed. Concurrent callers of one
// login share one refresh request.
export async function renewAccessToken(staleToken: string | null, authSession: string): Promise<string | null> {
  assertAuthSession(authSession);
  const stored = getAccessToken();
  if (stored && stored !== staleToken) return stored;
  const refreshToken = getRefreshToken();
  if (!refreshToken) return null;
  if (pendingRenewal && pendingRenewal.authSession === authSession && pendingRenewal.refreshToken === refreshToken) {
    return pendingRenewal.promise;
  }
  const renewal: PendingRenewal = {
    authSession,
    refreshToken,
    promise: (async () => {
      const pair = await requestTokenRefresh(refreshToken);
      assertAuthSession(authSession);
      if (getRefreshToken() !== refreshToken) {
        const newer = getAccessToken();
        if (!newer) throw cancelledError();
        return newer;
      }
      if (!pair) return null;
      storeTokens(pair.accessToken, pair.refreshToken);
      return pair.accessToken;
    })().finally(() => {
      if (pendingRenewal === renewal) pendingRenewal = null;
    }),
  };
  pendingRenewal = renewal;
  return renewal.promise;
}
