import { Navigate, useNavigate, useSearchParams } from "react-router-dom";
import { useAuth } from "../auth/AuthProvider";
import { CreateProjectDialog } from "../projects/CreateProjectDialog";
import { ProjectCard } from "../projects/ProjectCard";
import { ProjectTabs } from "../projects/ProjectTabs";
import { parseTab, tabTexts, typeOf } from "../projects/projectTypes";
import { useProjectActions } from "../projects/useProjectActions";
import { useProjectList } from "../projects/useProjectList";
import { PlusIcon } from "../shell/icons";
import { PageHeader } from "../shell/PageHeader";
import { PageLoader } from "../shell/PageLoader";

function ProjectsView({ userId }: { userId: string }) {
  const [search] = useSearchParams();
  const navigate = useNavigate();
  const tab = parseTab(search.get("tab"));
  const texts = tabTexts(tab);
  const { projects, change } = useProjectList(userId);
  const { dialog, setDialog, deletingId, openDialog, create, remove } = useProjectActions(tab, change);

  const shown = projects && (tab === "all" ? projects : projects.filter((p) => typeOf(p) === tab));
  return (
    <div className="page projects-page">
      <PageHeader
        title="我的项目"
        description={texts.description}
        actions={
          <button type="button" className="btn btn-primary" onClick={openDialog}>
            <PlusIcon /> 新建项目
          </button>
        }
      />
      <ProjectTabs tab={tab} onPick={(key) => navigate(`/projects?tab=${key}`, { replace: true })} />
      {shown === null && <p className="projects-loading">加载中…</p>}
      {shown?.length === 0 && (
        <button type="button" className="projects-empty" onClick={openDialog}>
          <span className="projects-empty-title">还没有{texts.noun}</span>
          <span className="projects-empty-hint">点击创建第一个{texts.noun}</span>
        </button>
      )}
      {shown && shown.length > 0 && (
        <ul className="project-grid">
          {shown.map((project) => (
            <ProjectCard key={project.id} project={project} deleting={deletingId === project.id} onDelete={remove} />
          ))}
        </ul>
      )}
      {dialog && (
        <CreateProjectDialog
          draft={dialog}
          creating={dialog.creating}
          onChange={(draft) => setDialog({ ...dialog, ...draft })}
          onSubmit={() => void create()}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}

export function ProjectsPage() {
  const { user, loading } = useAuth();
  if (loading) return <PageLoader />;
  if (!user) return <Navigate to="/login" replace />;
  return <ProjectsView userId={user.id} />;
}
