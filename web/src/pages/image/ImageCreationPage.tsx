import { Navigate, useSearchParams } from "react-router-dom";
import { useAuth } from "../../auth/AuthProvider";
import { BackLink } from "../../features/BackLink";
import { PageHeader } from "../../shell/PageHeader";
import { PageLoader } from "../../shell/PageLoader";
import { ImageProjectEditor } from "./ImageProjectEditor";
import "../workspace/workspace.css";
import "./image.css";

const BACK_HREF = "/projects?tab=image";

export function ImageCreationPage() {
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
  if (!projectId) return <Navigate to={BACK_HREF} replace />;
  return (
    <div className="page image-page">
      <BackLink href={BACK_HREF} label="项目" />
      <PageHeader title="图片创作" />
      <ImageProjectEditor key={`${user.id}:${projectId}`} projectId={projectId} />
    </div>
  );
}
