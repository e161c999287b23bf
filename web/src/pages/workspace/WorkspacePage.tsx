import { useState } from "react";
import { Navigate } from "react-router-dom";
import { BackLink } from "../../features/BackLink";
import { ClapperboardIcon, NotebookIcon, SparklesIcon } from "../../features/icons";
import { DownloadIcon } from "../../shell/icons";
import { PageLoader } from "../../shell/PageLoader";
import { ProjectPageEntry } from "../ProjectPageEntry";
import { ComicExportTab } from "./export/ComicExportTab";
import { RewriteNoticeDialog } from "./rewrite/RewriteNoticeDialog";
import { useActRewrite } from "./rewrite/useActRewrite";
import { StoryboardTab } from "./storyboard/StoryboardTab";
import { FilmExportTab } from "./video/FilmExportTab";
import { VideoSegmentsTab } from "./video/VideoSegmentsTab";
import { ImageWorkbenchTab } from "./workbench/ImageWorkbenchTab";
import { useWorkspaceType } from "./useWorkspaceType";
import { backHref, shownTab, WORKSPACE_TABS, workspaceType, type TabIcon, type TabKey } from "./workspaceTabs";
import "./workspace.css";

const TAB_ICONS: Record<TabIcon, typeof NotebookIcon> = {
  notebook: NotebookIcon,
  sparkles: SparklesIcon,
  clapperboard: ClapperboardIcon,
  download: DownloadIcon,
};

function WorkspaceFrame({ userId, projectId }: { userId: string; projectId: string }) {
  const loadedType = useWorkspaceType(`${userId}:${projectId}`, projectId);
  const [chosen, setChosen] = useState<TabKey>("storyboard");
  const rewrite = useActRewrite(projectId);

  if (loadedType === null) return <PageLoader />;
  const type = workspaceType(loadedType);
  const tabs = WORKSPACE_TABS[type];
  const tab = shownTab(type, chosen);

  const panel = () => {
    if (tab === "storyboard") {
      return (
        <StoryboardTab key={projectId} projectId={projectId} rewrite={rewrite.rewrite} rewriteBusy={rewrite.busy} />
      );
    }
    if (tab === "generate") return <ImageWorkbenchTab projectId={projectId} />;
    if (tab === "video") {
      return (
        <VideoSegmentsTab
          projectId={projectId}
          rewriteBusy={rewrite.busy}
          onRewriteAct={(target) => {
            setChosen("storyboard");
            void rewrite.start(target);
          }}
        />
      );
    }
    return type === "video" ? <FilmExportTab projectId={projectId} /> : <ComicExportTab projectId={projectId} />;
  };

  return (
    <div className="page workspace-page">
      <div className="workspace-bar">
        <BackLink href={backHref(type)} label="项目" />
        <div className="tabs workspace-tabs" role="tablist" aria-label="工作区">
          {tabs.map((entry) => {
            const Icon = TAB_ICONS[entry.icon];
            return (
              <button
                key={entry.key}
                type="button"
                role="tab"
                id={`workspace-tab-${entry.key}`}
                aria-selected={entry.key === tab}
                aria-controls="workspace-panel"
                className={`tab workspace-tab${entry.key === tab ? " is-current" : ""}`}
                onClick={() => setChosen(entry.key)}
              >
                <Icon />
                {entry.label}
              </button>
            );
          })}
        </div>
      </div>
      <div id="workspace-panel" role="tabpanel" aria-labelledby={`workspace-tab-${tab}`} className="workspace-panel">
        {panel()}
      </div>
      {rewrite.showNotice && (
        <RewriteNoticeDialog label={rewrite.rewrite?.label ?? "本幕"} onClose={rewrite.acknowledge} />
      )}
    </div>
  );
}

export function WorkspacePage() {
  return (
    <ProjectPageEntry
      open={(userId, projectId) =>
        projectId ? (
          <WorkspaceFrame key={projectId} userId={userId} projectId={projectId} />
        ) : (
          <Navigate to="/projects" replace />
        )
      }
    />
  );
}
