import { ApiError, readApiError } from "./apiError";
import { assertAuthSession, getAccessToken, getAuthSessionId, getRefreshToken } from "./authSession";
import { ERROR_CODES } from "./commandTable";
import { cloudUrl } from "./config";
import { clearTokens } from "./login";
import { pageNavigation } from "./navigation";
import { renewAccessToken } from "./renewal";

const PAGES_WITHOUT_EXPIRY_REDIRECT = new Set(["/login", "/register"]);

// An operation of an older login never logs out a newer one.
export function expireLogin(authSession: string): void {
  assertAuthSession(authSession);
  clearTokens();
  const { pathname, search } = window.location;
  if (!PAGES_WITHOUT_EXPIRY_REDIRECT.has(pathname)) {
    pageNavigation.assign(`/login?next=${encodeURIComponent(pathname + search)}`);
  }
}

function isPublicPath(path: string): boolean {
  return path === "/health" || (path.startsWith("/auth/") && path !== "/auth/me");
}

export type CloudRequest = Omit<RequestInit, "headers"> & { headers?: Record<string, string> };

// No time-out of its own: callers that want one pass an abort signal.
export async function cloudFetch<T = unknown>(path: string, options: CloudRequest = {}): Promise<T> {
  const authSession = getAuthSessionId();
  const headers = new Headers(options.headers);
  const carriesBearer = !isPublicPath(path) && !headers.has("Authorization");
  if (!headers.has("Content-Type")) headers.set("Content-Type", "application/json");

  let token = carriesBearer ? getAccessToken() : null;
  if (carriesBearer && !token && getRefreshToken()) {
    token = await renewAccessToken(null, authSession);
    if (!token) {
      expireLogin(authSession);
      throw new ApiError(401, "登录已失效，请重新登录", ERROR_CODES.invalid_token);
    }
  }

  const send = (bearer: string | null) => {
    const sent = new Headers(headers);
    if (bearer) sent.set("Authorization", `Bearer ${bearer}`);
    return fetch(cloudUrl(path), { ...options, headers: sent });
  };

  let response = await send(token);
  if (carriesBearer && response.status === 401) {
    const renewed = await renewAccessToken(token, authSession);
    if (renewed) {
      assertAuthSession(authSession);
      token = renewed;
      response = await send(token);
    }
    if (response.status === 401 && getAccessToken() === token) expireLogin(authSession);
  }

  if (!response.ok) throw await readApiError(response);
  const value = response.status === 204 ? undefined : JSON.parse(await response.text());
  if (carriesBearer) assertAuthSession(authSession);
  return value as T;
}
