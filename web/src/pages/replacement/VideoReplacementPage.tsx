import { useEffect, useState } from "react";
import { Navigate, useSearchParams } from "react-router-dom";
import { useAuth } from "../../auth/AuthProvider";
import { adoptLegacyReplacementDraft } from "../../replacement/legacyDraft";
import { PageLoader } from "../../shell/PageLoader";
import { ReplacementProjectPage } from "./ReplacementProjectPage";

// Without an id the page turns an old stored draft into a project, or goes to the project list.
function AdoptThenRedirect({ userId }: { userId: string }) {
  const [target, setTarget] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    adoptLegacyReplacementDraft(userId)
      .catch(() => null)
      .then((projectId) => {
        if (!live) return;
        setTarget(projectId ? `/projects/video-replacement?id=${encodeURIComponent(projectId)}` : "/projects?tab=replacement");
      });
    return () => {
      live = false;
    };
  }, [userId]);
  return target ? <Navigate to={target} replace /> : <PageLoader />;
}

export function VideoReplacementPage() {
  const { user, loading } = useAuth();
  const [search] = useSearchParams();
  const projectId = search.get("id");
  if (!user) {
    return (
      <>
        {!loading && <Navigate to="/login" replace />}
        <PageLoader />
      </>
    );
  }
  if (!projectId) return <AdoptThenRedirect userId={user.id} />;
  // A new user or project gives a fresh page.
  return <ReplacementProjectPage key={`${user.id}:${projectId}`} projectId={projectId} />;
}
