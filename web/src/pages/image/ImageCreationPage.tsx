import { Navigate } from "react-router-dom";
import { BackLink } from "../../features/BackLink";
import { PageHeader } from "../../shell/PageHeader";
import { ProjectPageEntry } from "../ProjectPageEntry";
import { ImageProjectEditor } from "./ImageProjectEditor";
import "./image.css";

const BACK_HREF = "/projects?tab=image";

export function ImageCreationPage() {
  return (
    <ProjectPageEntry
      open={(userId, projectId) =>
        projectId ? (
          <div className="page image-page">
            <BackLink href={BACK_HREF} label="项目" />
            <PageHeader title="图片创作" />
            <ImageProjectEditor key={`${userId}:${projectId}`} projectId={projectId} />
          </div>
        ) : (
          <Navigate to={BACK_HREF} replace />
        )
      }
    />
  );
}
