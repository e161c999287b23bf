import { useRef, useState } from "react";
import { useNavigate } from "react-router-dom";
import { getAuthSessionId } from "../ipc";
import { createProject, deleteProject, type ProjectOut } from "../ipc/commands";
import { announceProjectUpdate } from "../lib/windowEvents";
import { toastFailure, useConfirm, useToast } from "../shell/notices";
import { useAlive } from "../shell/useAlive";
import type { CreateDraft } from "./CreateProjectDialog";
import { projectHref, TYPE_TEXTS, typeOf, type ProjectTab } from "./projectTypes";
import type { useProjectList } from "./useProjectList";

interface DialogState extends CreateDraft {
  creating: boolean;
}

function initialDraft(tab: ProjectTab): DialogState {
  return { name: "", type: tab === "all" ? "comic" : tab, creating: false };
}

// The new-project dialog and deletion on the projects list: one of each at a time, and an answer
// that comes after the page left or the login changed is dropped.
export function useProjectActions(tab: ProjectTab, change: ReturnType<typeof useProjectList>["change"]) {
  const navigate = useNavigate();
  const toast = useToast();
  const confirm = useConfirm();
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

  return { dialog, setDialog, deletingId, openDialog, create, remove };
}
