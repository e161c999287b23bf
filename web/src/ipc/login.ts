import { advanceAuthGeneration, newAuthSessionValue, storeTokens, writeAuthSessionValue } from "./authSession";
import { ACCESS_TOKEN_KEY, AUTH_SESSION_KEY, LEGACY_BYOK_KEYS, REFRESH_TOKEN_KEY, removeStorage } from "./storageKeys";
import { dropWorkspace } from "./workspace";

export function setTokens(accessToken: string, refreshToken: string): void {
  dropWorkspace();
  advanceAuthGeneration();
  writeAuthSessionValue(newAuthSessionValue());
  storeTokens(accessToken, refreshToken);
}

export function clearTokens(): void {
  dropWorkspace();
  advanceAuthGeneration();
  removeStorage(ACCESS_TOKEN_KEY);
  removeStorage(REFRESH_TOKEN_KEY);
  removeStorage(AUTH_SESSION_KEY);
}

export function clearLegacyByok(): void {
  for (const key of LEGACY_BYOK_KEYS) removeStorage(key);
}
