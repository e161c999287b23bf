import type { ReactNode } from "react";
import { Navigate } from "react-router-dom";
import { useAuth } from "../../auth/AuthProvider";
import { PageLoader } from "../../shell/PageLoader";

// Library pages hold the loader until the session is known, then send a signed-out user to login.
export function SignedInOnly({ children }: { children: ReactNode }) {
  const { user, loading } = useAuth();
  if (!user) {
    return (
      <>
        {!loading && <Navigate to="/login" replace />}
        <PageLoader />
      </>
    );
  }
  return <>{children}</>;
}
