import { createContext, Fragment, useContext, type ReactNode } from "react";
import { useLocation } from "react-router-dom";
import { pageNavigation } from "../ipc";
import type { User } from "./types";
import { useAuthState, type AuthValue } from "./useAuthState";

const AuthContext = createContext<AuthValue | null>(null);

function subtreeKey(pathname: string, user: User | null): string {
  if (pathname === "/login" || pathname === "/register") return pathname;
  return user?.id ?? "signed-out";
}

export function AuthProvider({ children }: { children: ReactNode }) {
  const { value, user, loading, setLoading, errorText, refreshUser, logout } = useAuthState();
  const { pathname } = useLocation();

  if (errorText !== null && !user) {
    return (
      <AuthContext.Provider value={value}>
        <div className="auth-error-notice" role="alert">
          <p>{errorText}</p>
          <div className="auth-error-actions">
            <button
              type="button"
              className="btn btn-primary"
              disabled={loading}
              onClick={() => {
                setLoading(true);
                void refreshUser();
              }}
            >
              {loading ? "正在验证…" : "重试"}
            </button>
            <button
              type="button"
              className="btn btn-outline"
              onClick={() => {
                logout();
                pageNavigation.assign("/login");
              }}
            >
              重新登录
            </button>
          </div>
        </div>
      </AuthContext.Provider>
    );
  }

  return (
    <AuthContext.Provider value={value}>
      <Fragment key={subtreeKey(pathname, user)}>{children}</Fragment>
    </AuthContext.Provider>
  );
}

export function useAuth(): AuthValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error("useAuth 必须在 AuthProvider 内使用");
  return value;
}
