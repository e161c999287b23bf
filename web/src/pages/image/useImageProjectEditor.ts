import { useCallback, useEffect, useRef, useState } from "react";
import { useAuth } from "../../auth/AuthProvider";
import { anyErrorText, errorText, toastError } from "../../features/errorText";
import { readReferenceSources, type ReferenceSource } from "../../features/referenceSources";
import { ApiError, emitToast, ERROR_CODES, getAuthSessionId } from "../../ipc";
import {
  exportProjectImage,
  generateProjectImage,
  getImageProject,
  saveImageProject,
  saveImageProjectReferences,
  type ImageProjectDraft,
  type ImageProjectOutput,
  type ImageProjectReferences,
} from "../../ipc/commands";
import { announceProjectUpdate } from "../../lib/windowEvents";
import { draftGeneratable, draftSavable, sameDraft, type ImageAction } from "./imageDraftRules";
import { imageWorkKey, pendingDraftSaves, pendingImageActions, recordPending } from "./pendingImageWork";
import { useSaveOnClose } from "../../shell/saveOnClose";
import { useAlive } from "../../shell/useAlive";

export const AUTOSAVE_DELAY_MS = 350;
export const BUSY_POLL_MS = 1800;

function messageOf(error: unknown, fallback: string): string {
  return error instanceof ApiError && error.message ? error.message : fallback;
}

function isStale(error: unknown): boolean {
  return error instanceof ApiError && error.code === ERROR_CODES.stale_image_references;
}

const settled = (promise: Promise<unknown> | undefined) =>
  (promise ?? Promise.resolve()).then(
    () => undefined,
    () => undefined,
  );

// One image project as the editor shows it: the draft saved while the user types, the references
// saved under the core's revision check, generations that may outlast the editor, and exports.
export function useImageProjectEditor(projectId: string) {
  const { refreshBalance } = useAuth();
  const [authSession] = useState(getAuthSessionId);
  const key = imageWorkKey(authSession, projectId);
  const [draft, setDraft] = useState<ImageProjectDraft | null>(null);
  const [references, setReferences] = useState<ImageProjectReferences | null>(null);
  const [outputs, setOutputs] = useState<ImageProjectOutput[]>([]);
  const [busy, setBusy] = useState(false);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [reloads, setReloads] = useState(0);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [generationError, setGenerationError] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const [savingReferences, setSavingReferences] = useState(false);
  const [exporting, setExporting] = useState(false);

  const alive = useAlive();
  const action = useRef<ImageAction | null>(null);
  const unsaved = useRef<ImageProjectDraft | null>(null);
  const autosave = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const busyPoll = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const exportRunning = useRef(false);
  const current = useRef({ draft, references, busy });
  current.current = { draft, references, busy };

  const sameLogin = useCallback(() => getAuthSessionId() === authSession, [authSession]);
  const reload = useCallback(() => setReloads((n) => n + 1), []);

  const saveDraft = useCallback((): Promise<void> => {
    clearTimeout(autosave.current);
    const pending = pendingDraftSaves.get(key);
    const wanted = unsaved.current;
    if (!wanted || sameDraft(pending?.draft ?? null, wanted) || !draftSavable(wanted) || !sameLogin()) {
      return pending?.promise ?? Promise.resolve();
    }
    const promise = settled(pending?.promise).then(async () => {
      try {
        if (!sameLogin()) return;
        await saveImageProject(projectId, wanted);
        announceProjectUpdate();
        if (unsaved.current === wanted) unsaved.current = null;
        if (alive.current) setSaveError(null);
      } catch (error) {
        if (alive.current) setSaveError(messageOf(error, "保存项目失败"));
        throw error;
      }
    });
    recordPending(pendingDraftSaves, key, { draft: wanted, promise }, promise);
    return promise;
  }, [alive, key, projectId, sameLogin]);

  useEffect(() => {
    let visitBusy = false;
    let cancelled = false;
    const load = async (): Promise<void> => {
      await settled(pendingDraftSaves.get(key)?.promise);
      if (cancelled) return;
      const pendingAction = pendingImageActions.get(key);
      try {
        const view = await getImageProject(projectId);
        if (cancelled) return;
        // A draft typed but not saved yet stays as typed: the autosave sends it.
        if (!unsaved.current) setDraft(view.draft);
        setReferences(view.references);
        setOutputs(view.outputs);
        setBusy(view.busy || pendingAction !== undefined);
        setLoadError(null);
        if (pendingAction) {
          visitBusy = true;
          try {
            await pendingAction;
          } catch (error) {
            if (!cancelled) setGenerationError(messageOf(error, "图片处理失败"));
          }
          if (!cancelled) await load();
        } else if (view.busy) {
          visitBusy = true;
          busyPoll.current = setTimeout(() => void load(), BUSY_POLL_MS);
        } else if (visitBusy) {
          visitBusy = false;
          refreshBalance().catch(() => undefined);
        }
      } catch (error) {
        if (!cancelled) setLoadError(messageOf(error, "无法打开图片项目"));
      }
    };
    void load();
    return () => {
      cancelled = true;
      clearTimeout(busyPoll.current);
    };
  }, [key, projectId, reloads, refreshBalance]);

  useEffect(
    () => () => {
      clearTimeout(autosave.current);
      saveDraft().catch(() => undefined);
    },
    [saveDraft],
  );

  useSaveOnClose(saveDraft);

  const edit = (change: Partial<ImageProjectDraft>) => {
    const base = current.current.draft;
    if (!base) return;
    const next = { ...base, ...change };
    setDraft(next);
    unsaved.current = next;
    clearTimeout(autosave.current);
    if (draftSavable(next)) {
      autosave.current = setTimeout(() => saveDraft().catch(() => undefined), AUTOSAVE_DELAY_MS);
    }
  };

  const runAction = async <T>(kind: ImageAction, work: () => Promise<T>): Promise<T> => {
    action.current = kind;
    const promise = work();
    recordPending(pendingImageActions, key, promise, promise);
    try {
      return await promise;
    } finally {
      action.current = null;
    }
  };

  const changeReferences = async (sources: ReferenceSource[]) => {
    const loaded = current.current.references;
    if (!loaded || action.current || current.current.busy) return;
    setSavingReferences(true);
    try {
      const saved = await runAction("reference", async () => {
        const urls = await readReferenceSources(sources);
        if (!sameLogin()) return null;
        return saveImageProjectReferences(projectId, urls, loaded.version);
      });
      if (!saved || !alive.current) return;
      setReferences(saved);
      announceProjectUpdate();
    } catch (error) {
      if (!sameLogin()) return;
      toastError(anyErrorText(error, "保存参考图失败"));
      if (isStale(error) && alive.current) reload();
    } finally {
      if (alive.current) setSavingReferences(false);
    }
  };

  const generate = async () => {
    const { draft: wanted, references: loaded, busy: projectBusy } = current.current;
    if (!wanted || !loaded || !draftGeneratable(wanted) || action.current || projectBusy) return;
    setGenerating(true);
    setGenerationError(null);
    try {
      const output = await runAction("generate", async () => {
        await saveDraft();
        if (!sameLogin()) return null;
        return generateProjectImage(projectId, wanted, loaded.version);
      });
      if (!output || !alive.current) return;
      setOutputs((list) => [output, ...list.filter((item) => item.id !== output.id)]);
      setChosenId(output.id);
      announceProjectUpdate();
    } catch (error) {
      if (!sameLogin() || !alive.current) return;
      setGenerationError(messageOf(error, "生成图片失败，请重试"));
      if (isStale(error)) reload();
    } finally {
      if (alive.current) setGenerating(false);
      if (sameLogin()) refreshBalance().catch(() => undefined);
    }
  };

  const exportOutput = async (output: ImageProjectOutput) => {
    if (exportRunning.current) return;
    exportRunning.current = true;
    setExporting(true);
    try {
      const path = await exportProjectImage(projectId, output.id);
      if (path) emitToast({ type: "success", message: "图片已导出" });
    } catch (error) {
      toastError(errorText(error, "导出图片失败"));
    } finally {
      exportRunning.current = false;
      if (alive.current) setExporting(false);
    }
  };

  return {
    draft,
    references,
    outputs,
    busy,
    chosenId,
    setChosenId,
    saveError,
    generationError,
    loadError,
    generating,
    savingReferences,
    exporting,
    edit,
    changeReferences,
    generate,
    exportOutput,
    reload,
  };
}
