import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useAuth } from "../../auth/AuthProvider";
import { ApiError, cancelledError, ERROR_CODES, failureMessage, getAuthSessionId, listen } from "../../ipc";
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
import { initialPageState, reduce, type ActionName, type PageEvent } from "./pageState";

const LOAD_FAILED = "暂时无法读取视频换人项目，请重试。";
const ACTION_FAILED = "操作失败，请稍后重试";

// The page's hold on one project: the draft shown and the latest one, stored after every change
// through the project's save chain, and at most one action at a time. What the page shows is
// pageState's; this hook runs the work and sends its events, dropped once the page has left.
export function useReplacementProject(projectId: string) {
  const { refreshBalance } = useAuth();
  const [authSession] = useState(getAuthSessionId);
  const [state, dispatch] = useReducer(reduce, initialPageState);
  const latest = useRef<ProjectDraft | null>(null);
  const alive = useAlive();
  const acting = useRef(false);

  const send = useCallback(
    (event: PageEvent) => {
      if (alive.current) dispatch(event);
    },
    [alive],
  );

  // The newest draft, ahead of the one shown while a change is on its way to the screen.
  const current = useCallback(() => latest.current, []);

  const reloadBalance = useCallback(() => {
    refreshBalance().catch(() => undefined);
  }, [refreshBalance]);

  const showDraft = useCallback(
    (next: ProjectDraft) => {
      latest.current = next;
      send({ type: "draftShown", draft: next });
    },
    [send],
  );

  const persistDraft = useCallback(
    async (next: ProjectDraft) => {
      if (getAuthSessionId() !== authSession) throw cancelledError();
      showDraft(next);
      try {
        await saveReplacementDraft(projectId, next);
        send({ type: "draftSaved", draft: next });
      } catch (failure) {
        send({ type: "draftNotSaved", draft: next });
        throw failure;
      }
    },
    [authSession, projectId, send, showDraft],
  );

  const runAction = useCallback(
    (actionName: ActionName, work: () => Promise<void>) => {
      if (acting.current) return;
      acting.current = true;
      dispatch({ type: "actionStarted", action: actionName });
      const run = (async () => {
        try {
          await work();
        } catch (failure) {
          const text = failureMessage(failure, ACTION_FAILED);
          if (text) send({ type: "errorShown", error: text });
        } finally {
          acting.current = false;
          send({ type: "actionEnded" });
        }
      })();
      void trackReplacementAction(projectId, run);
    },
    [projectId, send],
  );

  const { loads } = state;
  useEffect(() => {
    let live = true;
    const sendLive = (event: PageEvent) => {
      if (live) send(event);
    };
    dispatch({ type: "loadStarted" });
    (async () => {
      reloadBalance();
      try {
        await waitForReplacementProject(projectId);
        const answer = await getReplacementProject(projectId);
        if (!live || !alive.current) return;
        latest.current = answer.draft;
        send({ type: "loaded", name: answer.name, sourceAvailable: answer.sourceAvailable, draft: answer.draft });
      } catch (failure) {
        sendLive({ type: "loadFailed", error: failureMessage(failure, LOAD_FAILED) ?? "" });
      } finally {
        sendLive({ type: "loadEnded" });
      }
    })();
    return () => {
      live = false;
    };
  }, [alive, projectId, loads, reloadBalance, send]);

  const loadAgain = useCallback(() => dispatch({ type: "loadAgain" }), []);

  const busy = isBusy(state.draft);

  // Changed shots get their roles handed out again; a marking edit makes the depth preview stale.
  const editDraft = useCallback(
    (changes: Partial<ProjectDraft>, { staleDepth = false } = {}) => {
      const draft = latest.current;
      if (!draft || isBusy(draft) || acting.current) return;
      let next: ProjectDraft = { ...draft, ...changes };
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
    () =>
      runAction("import", async () => {
        const clip = await importReplacementVideo();
        if (!clip) return;
        send({ type: "libraryClosed" });
        send({ type: "videoImported" });
        try {
          await persistDraft(initialDraft(clip));
        } catch (failure) {
          if (failure instanceof ApiError && failure.code === ERROR_CODES.not_found) {
            discardReplacementDraft(clip.id).catch(() => undefined);
          }
          throw failure;
        }
      }),
    [persistDraft, runAction, send],
  );

  const renderDepthPreview = useCallback(
    async (from: ProjectDraft): Promise<ProjectDraft> => {
      const operationId = crypto.randomUUID();
      send({ type: "progressShown", progress: { stage: "loading", frames: 0, total: from.clip.frames } });
      let stop = () => undefined as void;
      try {
        await persistDraft(without(from, "depthVersion"));
        stop = listen(`video-replacement-progress-${operationId}`, (payload) => {
          send({ type: "progressShown", progress: payload as Progress });
        });
        await prepareReplacementVideo(from.clip.id, from.shots, from.people.length, operationId);
        const done = { ...(latest.current ?? from), depthVersion: operationId };
        await persistDraft(done);
        send({ type: "viewShown", view: "depth" });
        return done;
      } finally {
        stop();
        send({ type: "progressShown", progress: null });
      }
    },
    [persistDraft, send],
  );

  const prepareDepth = useCallback(() => {
    runAction("prepare", async () => {
      if (latest.current) await renderDepthPreview(latest.current);
    });
  }, [renderDepthPreview, runAction]);

  return useMemo(
    () => ({
      ...state,
      projectId,
      authSession,
      busy,
      current,
      send,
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
    [
      state,
      projectId,
      authSession,
      busy,
      current,
      send,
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
    ],
  );
}

export type ReplacementProjectState = ReturnType<typeof useReplacementProject>;
