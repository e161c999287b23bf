import { useRef, useState } from "react";
import { Navigate, useNavigate, useSearchParams } from "react-router-dom";
import { useAuth } from "../auth/AuthProvider";
import { getAuthSessionId } from "../ipc";
import { createProject, deleteProject, type ProjectOut } from "../ipc/commands";
import { announceProjectUpdate } from "../lib/windowEvents";
import { CreateProjectDialog, type CreateDraft } from "../projects/CreateProjectDialog";
import { ProjectCard } from "../projects/ProjectCard";
import { ProjectTabs } from "../projects/ProjectTabs";
import { parseTab, projectHref, tabTexts, TYPE_TEXTS, typeOf, type ProjectTab } from "../projects/projectTypes";
import { useProjectList } from "../projects/useProjectList";
import { PlusIcon } from "../shell/icons";
import { toastFailure, useConfirm, useToast } from "../shell/notices";
import { PageHeader } from "../shell/PageHeader";
import { PageLoader } from "../shell/PageLoader";
import { useAlive } from "../shell/useAlive";

interface DialogState extends CreateDraft {
  creating: boolean;
}

function initialDraft(tab: ProjectTab): DialogState {
  return { name: "", type: tab === "all" ? "comic" : tab, creating: false };
}

function ProjectsView({ userId }: { userId: string }) {
  const [search] = useSearchParams();
  const navigate = useNavigate();
  const toast = useToast();
  const confirm = useConfirm();
  const tab = parseTab(search.get("tab"));
  const texts = tabTexts(tab);
  const { projects, change } = useProjectList(userId);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);
  const creating = useRef(false);
  const deleting = useRef(false);
  const alive = useAlive();

  const openDialog = () => setDialog(initialDraft(tab));

  const create = async () => {
    if (!dialog || creating.current) return;
    const name = dialog.name.trim();
    if (!name) {
      toast.error("请填写项目名称");
      return;
    }
    const authSession = getAuthSessionId();
    creating.current = true;
    setDialog({ ...dialog, creating: true });
    try {
      const body = { name, type: dialog.type, ...(dialog.type === "video" ? { aspect_ratio: "16:9" } : {}) };
      const created = await createProject(body);
      if (!alive.current || getAuthSessionId() !== authSession) return;
      change((list) => [created, ...list.filter((p) => p.id !== created.id)]);
      setDialog(null);
      navigate(projectHref(created));
    } catch (error) {
      toastFailure(error, "创建失败");
      if (alive.current) setDialog((open) => open && { ...open, creating: false });
    } finally {
      creating.current = false;
    }
  };

  const remove = async (project: ProjectOut) => {
    if (deleting.current) return;
    const authSession = getAuthSessionId();
    const agreed = await confirm({
      title: "删除项目",
      message: TYPE_TEXTS[typeOf(project)].deleteMessage,
      confirmText: "删除",
      cancelText: "取消",
      danger: true,
    });
    if (!agreed || getAuthSessionId() !== authSession || !alive.current || deleting.current) return;
    deleting.current = true;
    setDeletingId(project.id);
    try {
      await deleteProject(project.id);
      if (!alive.current) return;
      change((list) => list.filter((p) => p.id !== project.id));
      announceProjectUpdate();
    } catch (error) {
      toastFailure(error, "删除失败");
    } finally {
      deleting.current = false;
      if (alive.current) setDeletingId(null);
    }
  };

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
