import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, getAuthSessionId } from "../ipc";
import { listProjects, type ProjectOut } from "../ipc/commands";
import { emitToast } from "../ipc/notices";
import { IMAGE_PROJECT_UPDATED } from "../lib/windowEvents";
import { adoptLegacyReplacementDraft } from "../replacement/legacyDraft";

interface ProjectList {
  userId: string;
  projects: ProjectOut[];
}

function toastMessageOf(error: unknown): void {
  if (error instanceof ApiError && error.message) emitToast({ type: "error", message: error.message });
}

// The user's projects, or null while the first answer is awaited. Only the newest list request is
// applied; a local change (create, delete) also counts as newer than any request in flight.
export function useProjectList(userId: string | undefined) {
  const [list, setList] = useState<ProjectList | null>(null);
  const loadCounter = useRef(0);

  useEffect(() => {
    if (!userId) return undefined;
    const authSession = getAuthSessionId();
    let active = true;
    const current = () => active && getAuthSessionId() === authSession;

    const load = async () => {
      const request = ++loadCounter.current;
      try {
        const projects = await listProjects();
        if (current() && request === loadCounter.current) setList({ userId, projects });
      } catch (error) {
        if (!current() || request !== loadCounter.current) return;
        setList((shown) => (shown?.userId === userId ? shown : { userId, projects: [] }));
        toastMessageOf(error);
      }
    };
    const reload = () => void load();

    let listening = false;
    void (async () => {
      try {
        await adoptLegacyReplacementDraft(userId);
      } catch (error) {
        if (current()) toastMessageOf(error);
      }
      if (!current()) return;
      void load();
      window.addEventListener(IMAGE_PROJECT_UPDATED, reload);
      listening = true;
    })();
    return () => {
      active = false;
      if (listening) window.removeEventListener(IMAGE_PROJECT_UPDATED, reload);
    };
  }, [userId]);

  const change = useCallback(
    (edit: (projects: ProjectOut[]) => ProjectOut[]) => {
      if (!userId) return;
      loadCounter.current += 1;
      setList((shown) => ({ userId, projects: edit(shown?.userId === userId ? shown.projects : []) }));
    },
    [userId],
  );

  const projects = list && list.userId === userId ? list.projects : null;
  return { projects, change };
}
