export { ApiError, cancelledError, failureMessage, isCancelled, readApiError } from "./apiError";
export { assertAuthSession, cloudToken, getAccessToken, getAuthSessionId, getRefreshToken } from "./authSession";
export { hasBridge, listen } from "./bridge";
export { ERROR_CODES } from "./commandTable";
export type { CommandName, ErrorCode } from "./commandTable";
export { cloudFetch, expireLogin } from "./cloud";
export type { CloudRequest } from "./cloud";
export { CLOUD_BASE, cloudUrl } from "./config";
export * from "./errorText";
export { clearLegacyByok, clearTokens, setTokens } from "./login";
export { pageNavigation } from "./navigation";
export * from "./notices";
export { renewAccessToken, requestTokenRefresh, tokenExpiresSoon } from "./renewal";
export * from "./storageKeys";
export { assetUrl, getWorkspaceSessionId, openLocalWorkspace } from "./workspace";

