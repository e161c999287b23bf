import { useEffect, useRef, useState } from "react";
import { useAuth } from "../../../auth/AuthProvider";
import { errorText, toastError } from "../../../features/errorText";
import { generationErrorMessage } from "../../../ipc";
import {
  addShot,
  deleteShot,
  listActiveJobs,
  reorderShots,
  splitStoryboard,
  updateProject,
  type ShotOrder,
  type ShotOut,
} from "../../../ipc/commands";
import { useConfirm } from "../../../shell/notices";
import { useSaveOnClose } from "../../../shell/saveOnClose";
import { useAlive } from "../../../shell/useAlive";
import { jobEnded, useJobPoll } from "../useJobPoll";
import { scriptLength, scriptLimitText, scriptOverLimit } from "./scriptLimit";
import type { useStoryboard } from "./useStoryboard";

const SPLIT_FAILED = "分镜失败，请稍后重试或修改脚本";

// What the storyboard tab asks of the core: the project's fields and the split into shots (a
// split already running when the tab opens is followed), and adding, deleting and moving shots.
export function useStoryboardActions(projectId: string, board: ReturnType<typeof useStoryboard>, styleReady: boolean) {
  const { refreshBalance } = useAuth();
  const confirm = useConfirm();
  const alive = useAlive();
  const { project, setProject, edits, dirty, shots, setShots, load } = board;
  const [splitting, setSplitting] = useState(false);
  const [adding, setAdding] = useState(false);
  const [savingInfo, setSavingInfo] = useState(false);
  const [reordering, setReordering] = useState(false);
  const sendingInfo = useRef<Promise<unknown>>(Promise.resolve());

  const splitPoll = useJobPoll({
    onAnswer: (job) => {
      if (!jobEnded(job)) return false;
      setSplitting(false);
      if (job.status === "done") {
        refreshBalance().catch(() => undefined);
        void load();
      } else {
        toastError(generationErrorMessage(job.error?.trim() || SPLIT_FAILED));
      }
      return true;
    },
    onFailure: (error) => {
      setSplitting(false);
      void load();
      toastError(errorText(error, "操作失败"));
    },
  });

  useEffect(() => {
    const timer = setTimeout(() => {
      void load();
      listActiveJobs(projectId).then(
        (jobs) => {
          const split = jobs.find((job) => job.type === "split");
          if (!split || !alive.current) return;
          setSplitting(true);
          splitPoll.follow(split.id);
        },
        () => undefined,
      );
    }, 0);
    return () => clearTimeout(timer);
    // The tab loads once when shown; it is created anew for another project.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Saves name, script and ratio when they changed; false when they could not be saved.
  const saveInfo = async (): Promise<boolean> => {
    if (!project || !dirty.current) return true;
    if (scriptOverLimit(edits.script)) {
      toastError(scriptLimitText(scriptLength(edits.script)));
      return false;
    }
    dirty.current = false;
    setSavingInfo(true);
    try {
      const request = updateProject(projectId, {
        name: edits.name,
        script: edits.script,
        aspect_ratio: edits.ratio,
      });
      sendingInfo.current = request.catch(() => undefined);
      const answer = await request;
      setProject(
        (shown) => shown && { ...shown, name: answer.name, script: answer.script, aspect_ratio: answer.aspect_ratio },
      );
      return true;
    } catch (error) {
      // Still unsaved: the next time a field is left, or before a split, it is sent again.
      dirty.current = true;
      toastError(errorText(error, "操作失败"));
      return false;
    } finally {
      if (alive.current) setSavingInfo(false);
    }
  };

  useSaveOnClose(() => Promise.allSettled([sendingInfo.current, saveInfo()]));

  const chooseStyle = async (styleId: string) => {
    const answer = await updateProject(projectId, { style_id: styleId });
    board.notePickerSave();
    setProject((shown) => shown && { ...shown, style_id: answer.style_id, style_name: answer.style_name });
  };

  const chooseVoice = async (voiceId: string | null) => {
    const answer = await updateProject(projectId, { narrator_voice_id: voiceId });
    board.notePickerSave();
    setProject((shown) => shown && { ...shown, narrator_voice_id: answer.narrator_voice_id });
  };

  const split = async () => {
    if (!styleReady) return;
    if (!edits.script.trim()) {
      toastError("请先填写脚本再分镜");
      return;
    }
    if (scriptOverLimit(edits.script)) {
      toastError(scriptLimitText(scriptLength(edits.script)));
      return;
    }
    if (shots && shots.length > 0) {
      const agreed = await confirm({
        title: "重新分镜",
        message: "生成成功后会替换现有分镜，确定重新生成？",
        confirmText: "重新分镜",
        cancelText: "取消",
        danger: true,
      });
      if (!agreed || !alive.current) return;
    }
    if (!(await saveInfo()) || !alive.current) return;
    setSplitting(true);
    try {
      const job = await splitStoryboard(projectId);
      if (alive.current) splitPoll.follow(job.id);
    } catch (error) {
      setSplitting(false);
      toastError(errorText(error, "操作失败"));
    }
  };

  const add = async () => {
    setAdding(true);
    try {
      const shot = await addShot(projectId);
      setShots((list) => [...(list ?? []), shot]);
    } catch (error) {
      toastError(errorText(error, "操作失败"));
    } finally {
      if (alive.current) setAdding(false);
    }
  };

  const remove = async (shot: ShotOut) => {
    const agreed = await confirm({
      title: "删除分镜",
      message: "删除该分镜？",
      confirmText: "删除",
      cancelText: "取消",
      danger: true,
    });
    if (!agreed) return;
    try {
      await deleteShot(shot.id);
      setShots((list) => list && list.filter((other) => other.id !== shot.id));
    } catch (error) {
      toastError(errorText(error, "操作失败"));
    }
  };

  const reorder = async (body: ShotOrder) => {
    setReordering(true);
    try {
      const list = await reorderShots(projectId, body);
      setShots(list);
    } catch (error) {
      toastError(errorText(error, "操作失败"));
    } finally {
      if (alive.current) setReordering(false);
    }
  };

  return { splitting, adding, savingInfo, reordering, saveInfo, chooseStyle, chooseVoice, split, add, remove, reorder };
}
