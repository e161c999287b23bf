import { useEffect, useState } from "react";
import { Navigate } from "react-router-dom";
import { adoptLegacyReplacementDraft } from "../../replacement/legacyDraft";
import { PageLoader } from "../../shell/PageLoader";
import { ProjectPageEntry } from "../ProjectPageEntry";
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
        setTarget(
          projectId ? `/projects/video-replacement?id=${encodeURIComponent(projectId)}` : "/projects?tab=replacement",
        );
      });
    return () => {
      live = false;
    };
  }, [userId]);
  return target ? <Navigate to={target} replace /> : <PageLoader />;
}

export function VideoReplacementPage() {
  return (
    <ProjectPageEntry
      open={(userId, projectId) =>
        // A new user or project gives a fresh page.
        projectId ? (
          <ReplacementProjectPage key={`${userId}:${projectId}`} projectId={projectId} />
        ) : (
          <AdoptThenRedirect userId={userId} />
        )
      }
    />
  );
}
