import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  ApiError,
  cancelledError,
  clearLegacyByok,
  clearTokens,
  cloudFetch,
  getAccessToken,
  getAuthSessionId,
  getRefreshToken,
  isCancelled,
  openLocalWorkspace,
  setTokens,
} from "../ipc";
import type { Entitlement, RegisterFields, SignInAnswer, User } from "./types";

const UNCONFIRMED_LOGIN = "暂时无法验证登录，请检查网络后重试。";
const WORKSPACE_NOT_OPENED = "暂时无法打开本地工作区，请重试。";
const BAD_SIGN_IN_ANSWER = "登录服务响应异常，请稍后重试";

export interface AuthValue {
  user: User | null;
  loading: boolean;
  login: (phone: string, password: string) => Promise<User>;
  register: (fields: RegisterFields) => Promise<User>;
  logout: () => void;
  refreshUser: () => Promise<void>;
  refreshBalance: () => Promise<void>;
}

function hasStoredToken(): boolean {
  return getAccessToken() !== null || getRefreshToken() !== null;
}

function messageOf(error: unknown, fallback: string): string {
  return error instanceof ApiError && error.message ? error.message : fallback;
}

function isSignInAnswer(value: unknown): value is SignInAnswer {
  const answer = value as Partial<SignInAnswer> | null;
  return (
    typeof answer?.access_token === "string" &&
    answer.access_token !== "" &&
    typeof answer.refresh_token === "string" &&
    answer.refresh_token !== "" &&
    typeof answer.user?.id === "string" &&
    typeof answer.user.phone === "string"
  );
}

// The signed-in user: confirmed with the cloud and with the local workspace opened for them, before
// the pages see them; an answer for an earlier login is dropped.
export function useAuthState() {
  const [user, setUser] = useState<User | null>(null);
  const [loading, setLoading] = useState(true);
  const [errorText, setErrorText] = useState<string | null>(null);
  const userRef = useRef<User | null>(null);
  userRef.current = user;

  const refreshUser = useCallback(async () => {
    const authSession = getAuthSessionId();
    if (!hasStoredToken()) {
      setUser(null);
      setErrorText(null);
      setLoading(false);
      return;
    }
    try {
      const me = await cloudFetch<User>("/auth/me");
      if (getAuthSessionId() !== authSession) return;
      await openLocalWorkspace(me.id, me.phone);
      if (getAuthSessionId() === authSession) {
        setUser(me);
        setErrorText(null);
      }
    } catch (error) {
      if (!hasStoredToken()) {
        setUser(null);
        setErrorText(null);
      } else if (getAuthSessionId() === authSession) {
        setErrorText(messageOf(error, UNCONFIRMED_LOGIN));
      }
    } finally {
      // A newer login that is still being established ends the loading itself.
      if (getAuthSessionId() === authSession || !hasStoredToken()) setLoading(false);
    }
  }, []);

  const establish = useCallback(async (answer: unknown): Promise<User> => {
    if (!isSignInAnswer(answer)) throw new ApiError(502, BAD_SIGN_IN_ANSWER);
    setTokens(answer.access_token, answer.refresh_token);
    const authSession = getAuthSessionId();
    setUser(null);
    setErrorText(null);
    try {
      await openLocalWorkspace(answer.user.id, answer.user.phone);
    } catch (error) {
      if (getAuthSessionId() === authSession && !isCancelled(error)) {
        setLoading(false);
        setErrorText(messageOf(error, WORKSPACE_NOT_OPENED));
      }
      throw error;
    }
    if (getAuthSessionId() !== authSession) throw cancelledError();
    setUser(answer.user);
    setLoading(false);
    return answer.user;
  }, []);

  const signIn = useCallback(
    async (path: string, body: unknown) => {
      const authSession = getAuthSessionId();
      const answer = await cloudFetch<unknown>(path, { method: "POST", body: JSON.stringify(body) });
      if (getAuthSessionId() !== authSession) throw cancelledError();
      return establish(answer);
    },
    [establish],
  );

  const logout = useCallback(() => {
    clearTokens();
    setUser(null);
    setErrorText(null);
    setLoading(false);
  }, []);

  const refreshBalance = useCallback(async () => {
    const current = userRef.current;
    if (!current) return;
    const entitlement = await cloudFetch<Entitlement>("/billing/entitlement", { cache: "no-store" });
    setUser((latest) => (latest && latest.id === current.id ? { ...latest, entitlement } : latest));
  }, []);

  useEffect(() => {
    clearLegacyByok();
    void refreshUser();
  }, [refreshUser]);

  const value = useMemo<AuthValue>(
    () => ({
      user,
      loading,
      login: (phone, password) => signIn("/auth/login", { phone, password }),
      register: (fields) => signIn("/auth/register", fields),
      logout,
      refreshUser,
      refreshBalance,
    }),
    [user, loading, signIn, logout, refreshUser, refreshBalance],
  );

  return { value, user, loading, setLoading, errorText, refreshUser, logout };
}
