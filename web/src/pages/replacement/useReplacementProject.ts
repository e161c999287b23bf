import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAuth } from "../../auth/AuthProvider";
import { ApiError, cancelledError, failureMessage, getAuthSessionId, listen } from "../../ipc";
import {
  discardReplacementDraft,
  getReplacementProject,
  importReplacementVideo,
  prepareReplacementVideo,
} from "../../ipc/commands";
import { initialDraft, isBusy, without } from "../../replacement/draft";
import { assignReplacementRoles } from "../../replacement/roles";
import { saveReplacementDraft, trackReplacementAction, waitForReplacementProject } from "../../replacement/saveChain";
import type { ProjectDraft, Progress, Shot } from "../../replacement/types";
import { useAlive } from "../../shell/useAlive";

export type ActionName = "import" | "prepare" | "person" | "library" | "batch" | "submit" | "save" | "price";
export type View = "source" | "depth" | "result";

const LOAD_FAILED = "暂时无法读取视频换人项目，请重试。";
const ACTION_FAILED = "操作失败，请稍后重试";

// The page's hold on one project: the draft shown and the latest one, stored after every change
// through the project's save chain, and at most one action at a time.
export function useReplacementProject(projectId: string) {
  const { refreshBalance } = useAuth();
  const [authSession] = useState(getAuthSessionId);
  const [name, setName] = useState<string | null>(null);
  const [sourceAvailable, setSourceAvailable] = useState(true);
  const [draft, setDraft] = useState<ProjectDraft | null>(null);
  const [loading, setLoading] = useState(true);
  const [reload, setReload] = useState(0);
  const [action, setAction] = useState<ActionName | "">("");
  const [error, setError] = useState("");
  const [unsaved, setUnsaved] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);
  const [view, setView] = useState<View | null>(null);
  const [pollMessage, setPollMessage] = useState("");
  const latest = useRef<ProjectDraft | null>(null);
  const alive = useAlive();
  const acting = useRef(false);
  const loaded = useRef<(draft: ProjectDraft) => void>(() => undefined);

  const reloadBalance = useCallback(() => {
    refreshBalance().catch(() => undefined);
  }, [refreshBalance]);

  const persistDraft = useCallback(
    async (next: ProjectDraft) => {
      if (getAuthSessionId() !== authSession) throw cancelledError();
      latest.current = next;
      if (alive.current) setDraft(next);
      try {
        await saveReplacementDraft(projectId, next);
        if (latest.current === next && alive.current) setUnsaved(false);
      } catch (failure) {
        if (latest.current === next && alive.current) setUnsaved(true);
        throw failure;
      }
    },
    [alive, authSession, projectId],
  );

  const runAction = useCallback(
    (actionName: ActionName, work: () => Promise<void>) => {
      if (acting.current) return;
      acting.current = true;
      setAction(actionName);
      setError("");
      const run = (async () => {
        try {
          await work();
        } catch (failure) {
          const text = failureMessage(failure, ACTION_FAILED);
          if (text && alive.current) setError(text);
        } finally {
          acting.current = false;
          if (alive.current) setAction("");
        }
      })();
      void trackReplacementAction(projectId, run);
    },
    [alive, projectId],
  );

  useEffect(() => {
    let live = true;
    setLoading(true);
    (async () => {
      reloadBalance();
      try {
        await waitForReplacementProject(projectId);
        const answer = await getReplacementProject(projectId);
        if (!live || !alive.current) return;
        latest.current = answer.draft;
        setDraft(answer.draft);
        setName(answer.name);
        setSourceAvailable(answer.sourceAvailable);
        if (answer.draft && answer.sourceAvailable) loaded.current(answer.draft);
      } catch (failure) {
        if (live && alive.current) setError(failureMessage(failure, LOAD_FAILED) ?? "");
      } finally {
        if (live && alive.current) setLoading(false);
      }
    })();
    return () => {
      live = false;
    };
  }, [alive, projectId, reload, reloadBalance]);

  const showDraft = useCallback((next: ProjectDraft) => {
    latest.current = next;
    setDraft(next);
  }, []);

  const loadAgain = useCallback(() => {
    setError("");
    setReload((count) => count + 1);
  }, []);

  const busy = isBusy(draft);

  // Changed shots get their roles handed out again; a marking edit makes the depth preview stale.
  const editDraft = useCallback(
    (changes: Partial<ProjectDraft>, { staleDepth = false } = {}) => {
      const current = latest.current;
      if (!current || isBusy(current) || acting.current) return;
      let next: ProjectDraft = { ...current, ...changes };
      if (changes.shots) {
        next.shots = assignReplacementRoles(changes.shots, next.people.length, next.people.length === 0);
      }
      next = without(next, "batch");
      if (staleDepth) next = without(next, "depthVersion");
      persistDraft(next).catch(() => undefined);
    },
    [persistDraft],
  );

  const editShots = useCallback((shots: Shot[]) => editDraft({ shots }, { staleDepth: true }), [editDraft]);

  const importVideo = useCallback(
    (onImported: () => void) =>
      runAction("import", async () => {
        const clip = await importReplacementVideo();
        if (!clip) return;
        setSourceAvailable(true);
        onImported();
        setPollMessage("");
        setView("source");
        try {
          await persistDraft(initialDraft(clip));
        } catch (failure) {
          if (failure instanceof ApiError && failure.code === "not_found") {
            discardReplacementDraft(clip.id).catch(() => undefined);
          }
          throw failure;
        }
      }),
    [persistDraft, runAction],
  );

  const renderDepthPreview = useCallback(
    async (from: ProjectDraft): Promise<ProjectDraft> => {
      const operationId = crypto.randomUUID();
      if (alive.current) setProgress({ stage: "loading", frames: 0, total: from.clip.frames });
      let stop = () => undefined as void;
      try {
        await persistDraft(without(from, "depthVersion"));
        stop = listen(`video-replacement-progress-${operationId}`, (payload) => {
          if (alive.current) setProgress(payload as Progress);
        });
        await prepareReplacementVideo(from.clip.id, from.shots, from.people.length, operationId);
        const done = { ...(latest.current ?? from), depthVersion: operationId };
        await persistDraft(done);
        if (alive.current) setView("depth");
        return done;
      } finally {
        stop();
        if (alive.current) setProgress(null);
      }
    },
    [alive, persistDraft],
  );

  const prepareDepth = useCallback(() => {
    runAction("prepare", async () => {
      if (latest.current) await renderDepthPreview(latest.current);
    });
  }, [renderDepthPreview, runAction]);

  return useMemo(
    () => ({
      projectId,
      authSession,
      name,
      sourceAvailable,
      draft,
      loading,
      action,
      error,
      unsaved,
      progress,
      view,
      busy,
      pollMessage,
      latest,
      alive,
      acting,
      loaded,
      setError,
      setView,
      setPollMessage,
      reloadBalance,
      loadAgain,
      showDraft,
      persistDraft,
      runAction,
      editDraft,
      editShots,
      importVideo,
      renderDepthPreview,
      prepareDepth,
    }),
    [alive, projectId, authSession, name, sourceAvailable, draft, loading, action, error, unsaved, progress, view, busy, pollMessage, reloadBalance, loadAgain, showDraft, persistDraft, runAction, editDraft, editShots, importVideo, renderDepthPreview, prepareDepth],
  );
}

export type ReplacementProjectState = ReturnType<typeof useReplacementProject>;
