import { ApiError, cancelledError } from "./apiError";
import { assertAuthSession, getAccessToken, getAuthSessionId, getRefreshToken } from "./authSession";
import { callCore, MALFORMED_REPLY } from "./bridge";
import { expireLogin } from "./cloud";
import type { CommandName } from "./commandTable";
import { COMMANDS_WITH_REFRESH_TOKEN, COMMANDS_WITHOUT_WORKSPACE, ERROR_CODES, fitsAnswerForm } from "./commandTable";
import { INSUFFICIENT_BALANCE_MESSAGE } from "./errorText";
import { pageNavigation } from "./navigation";
import { emitConfirm } from "./notices";
import { renewAccessToken, tokenExpiresSoon } from "./renewal";
import { getWorkspaceSessionId } from "./workspace";

type Args = Record<string, unknown>;
type Outcome = { ok: true; value: unknown } | { ok: false; failure: unknown };

function failureCode(failure: unknown): string | undefined {
  if (typeof failure !== "object" || failure === null) return undefined;
  const code = (failure as { code?: unknown }).code;
  return typeof code === "string" ? code : undefined;
}

function failureText(failure: unknown): string {
  if (typeof failure === "object" && failure !== null) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return String(failure);
}

function isLoginFailure(code: string | undefined): boolean {
  return code === ERROR_CODES.invalid_token || code === ERROR_CODES.unauthorized;
}

function tokenOf(args: Args): string | null {
  return typeof args.token === "string" ? args.token : null;
}

async function mapFailure(failure: unknown, sent: Args, authSession: string): Promise<never> {
  const code = failureCode(failure);
  const message = failureText(failure);
  if (isLoginFailure(code)) {
    if ("token" in sent && tokenOf(sent) === getAccessToken()) expireLogin(authSession);
    throw cancelledError();
  }
  if (code === ERROR_CODES.insufficient_balance) throw new ApiError(402, INSUFFICIENT_BALANCE_MESSAGE, code);
  if (code === ERROR_CODES.subscription_required && window.location.pathname !== "/billing") {
    const go = await emitConfirm({
      title: "需要订阅",
      message: `${message}是否前往订阅页查看？`,
      confirmText: "去订阅",
      cancelText: "取消",
      danger: false,
    });
    assertAuthSession(authSession);
    if (go) pageNavigation.assign("/billing");
    throw cancelledError();
  }
  throw new ApiError(0, message, code);
}

// Resolves with the command's answer once it has the form the core's table declares; any other
// answer is a failure the page can show.
export async function invokeCmd<T = unknown>(name: CommandName, args: Args = {}): Promise<T> {
  const authSession = getAuthSessionId();
  let payload: Args = { ...args };
  if (!COMMANDS_WITHOUT_WORKSPACE.has(name)) {
    const sessionId = getWorkspaceSessionId();
    if (!sessionId) throw cancelledError();
    payload.workspaceSession = sessionId;
  }

  const carriesToken = "token" in args;
  if (carriesToken && getRefreshToken()) {
    let token = tokenOf(args);
    if (!token || tokenExpiresSoon(token)) {
      token = await renewAccessToken(token, authSession);
      if (!token) {
        expireLogin(authSession);
        throw cancelledError();
      }
    }
    assertAuthSession(authSession);
    payload.token = token;
    if (COMMANDS_WITH_REFRESH_TOKEN.has(name)) payload.refreshToken = getRefreshToken();
  }

  const send = async (sent: Args): Promise<Outcome> => {
    assertAuthSession(authSession);
    const outcome = await callCore(name, sent).then(
      (value): Outcome => ({ ok: true, value }),
      (failure): Outcome => ({ ok: false, failure }),
    );
    assertAuthSession(authSession);
    return outcome;
  };

  let outcome = await send(payload);
  if (!outcome.ok && carriesToken && isLoginFailure(failureCode(outcome.failure))) {
    const renewed = await renewAccessToken(tokenOf(payload), authSession);
    if (renewed) {
      assertAuthSession(authSession);
      payload = { ...payload, token: renewed };
      if ("refreshToken" in payload) payload.refreshToken = getRefreshToken();
      outcome = await send(payload);
    }
  }
  if (outcome.ok) {
    if (!fitsAnswerForm(name, outcome.value)) throw new ApiError(0, MALFORMED_REPLY);
    return outcome.value as T;
  }
  return mapFailure(outcome.failure, payload, authSession);
}
