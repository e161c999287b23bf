import { cancelledError } from "./apiError";
import { ACCESS_TOKEN_KEY, AUTH_SESSION_KEY, readStorage, REFRESH_TOKEN_KEY, writeStorage } from "./storageKeys";

let authGeneration = 0;

export function getAccessToken(): string | null {
  return readStorage(ACCESS_TOKEN_KEY) || null;
}

export function getRefreshToken(): string | null {
  return readStorage(REFRESH_TOKEN_KEY) || null;
}

// Spread into command arguments that call the cloud from the core.
export function cloudToken(): { token: string | null } {
  return { token: getAccessToken() };
}

// Changes on every login and logout, and on nothing else within a page load.
export function getAuthSessionId(): string {
  const stored = readStorage(AUTH_SESSION_KEY);
  const login = stored ?? (getAccessToken() || getRefreshToken() ? "legacy" : "anonymous");
  return `${authGeneration}:${login}`;
}

export function assertAuthSession(authSession: string): void {
  if (getAuthSessionId() !== authSession) throw cancelledError();
}

export function advanceAuthGeneration(): void {
  authGeneration += 1;
}

export function storeTokens(accessToken: string, refreshToken: string): void {
  writeStorage(ACCESS_TOKEN_KEY, accessToken);
  writeStorage(REFRESH_TOKEN_KEY, refreshToken);
}

export function newAuthSessionValue(): string {
  return Array.from(crypto.getRandomValues(new Uint32Array(4)), String).join("-");
}

export function writeAuthSessionValue(value: string): void {
  writeStorage(AUTH_SESSION_KEY, value);
}
