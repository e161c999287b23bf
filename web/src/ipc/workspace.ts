import { ApiError, cancelledError } from "./apiError";
import { assertAuthSession, getAccessToken, getAuthSessionId, getRefreshToken } from "./authSession";
import { callCore, hasBridge, mediaBase } from "./bridge";
import { ERROR_CODES } from "./commandTable";
import { emitConfirm } from "./notices";
import { renewAccessToken, tokenExpiresSoon } from "./renewal";

const OPEN_FAILED = "本地工作区暂时无法打开，请重试";

interface OpenWorkspace {
  authSession: string;
  userId: string;
  sessionId: string;
}

interface PendingOpen {
  authSession: string;
  userId: string;
  promise: Promise<void>;
}

let currentWorkspace: OpenWorkspace | null = null;
let pendingOpen: PendingOpen | null = null;

export function getWorkspaceSessionId(): string | null {
  if (!currentWorkspace || currentWorkspace.authSession !== getAuthSessionId()) return null;
  return currentWorkspace.sessionId;
}

function closeSession(sessionId: string): void {
  callCore("close_workspace", { sessionId }).catch(() => undefined);
}

export function dropWorkspace(): void {
  if (!currentWorkspace) return;
  const { sessionId } = currentWorkspace;
  currentWorkspace = null;
  if (hasBridge()) closeSession(sessionId);
}

interface OpenAnswer {
  session_id?: unknown;
  offer_import?: unknown;
}

async function attemptOpen(userId: string, authSession: string, importLegacy?: boolean): Promise<OpenAnswer | null> {
  assertAuthSession(authSession);
  let token = getAccessToken();
  if (getRefreshToken() && (!token || tokenExpiresSoon(token))) token = await renewAccessToken(token, authSession);
  assertAuthSession(authSession);
  if (!token) throw new ApiError(401, "登录已失效，请重新登录", ERROR_CODES.invalid_token);
  const answer = await callCore("open_workspace", {
    expectedUserId: userId,
    token,
    ...(importLegacy === undefined ? {} : { importLegacy }),
  });
  return typeof answer === "object" ? (answer as OpenAnswer | null) : null;
}

function askLegacyImport(phone: string): Promise<boolean> {
  return emitConfirm({
    title: "归属这台电脑上的旧项目",
    message: `旧项目和素材可以一次性归入当前账号（尾号 ${phone.slice(-4)}）。请确认这些项目属于该账号。`,
    confirmText: "归入当前账号",
    cancelText: "创建独立工作区",
    danger: false,
  });
}

function asApiError(error: unknown): ApiError {
  if (error instanceof ApiError) return error;
  const message = typeof error === "object" && error !== null ? (error as { message?: unknown }).message : undefined;
  return new ApiError(0, typeof message === "string" && message ? message : OPEN_FAILED);
}

async function openFor(record: PendingOpen, phone: string): Promise<void> {
  const { authSession, userId } = record;
  dropWorkspace();
  try {
    let answer = await attemptOpen(userId, authSession);
    if (answer?.offer_import === true) {
      assertAuthSession(authSession);
      answer = await attemptOpen(userId, authSession, await askLegacyImport(phone));
    }
    const sessionId = answer?.session_id;
    if (typeof sessionId !== "string" || !sessionId) throw new ApiError(0, OPEN_FAILED);
    if (getAuthSessionId() !== authSession || pendingOpen !== record) {
      closeSession(sessionId);
      throw cancelledError();
    }
    currentWorkspace = { authSession, userId, sessionId };
  } catch (error) {
    assertAuthSession(authSession);
    throw asApiError(error);
  }
}

// Opens (or reuses) the signed-in account's local workspace; outside the window there is none.
export function openLocalWorkspace(userId: string, phone: string): Promise<void> {
  if (!hasBridge()) return Promise.resolve();
  const authSession = getAuthSessionId();
  if (currentWorkspace && currentWorkspace.authSession === authSession && currentWorkspace.userId === userId) {
    return Promise.resolve();
  }
  if (pendingOpen && pendingOpen.authSession === authSession && pendingOpen.userId === userId) {
    return pendingOpen.promise;
  }
  const record: PendingOpen = { authSession, userId, promise: Promise.resolve() };
  pendingOpen = record;
  record.promise = openFor(record, phone).finally(() => {
    if (pendingOpen === record) pendingOpen = null;
  });
  return record.promise;
}

// Addresses a workspace file for <img>/<video>; it stops working when the session ends.
export function assetUrl(key: string | null | undefined): string | null {
  const sessionId = getWorkspaceSessionId();
  if (!sessionId || !key) return null;
  const path = encodeURIComponent(`${sessionId}_${key}`);
  const media = mediaBase();
  if (media && key.endsWith(".mp4")) return `${media}/${path}`;
  return `kivo-asset://localhost/${path}`;
}
