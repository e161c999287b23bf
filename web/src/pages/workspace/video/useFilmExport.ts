import { useEffect, useRef, useState } from "react";
import { errorText, toastError } from "../../../features/errorText";
import { emitToast } from "../../../ipc";
import {
  exportVideo,
  exportVideoClip,
  listVideoClips,
  listVideoSegments,
  type VideoClipOut,
  type VideoSegmentOut,
} from "../../../ipc/commands";
import { useConfirm } from "../../../shell/notices";
import { useAlive } from "../../../shell/useAlive";
import { filmProgress, NOTHING_TO_JOIN, partialJoinQuestion } from "./filmRules";

// The film of a video project: its segments, joining them (asking first when some are missing)
// and saving the joined film; one of the two at a time.
export function useFilmExport(projectId: string) {
  const alive = useAlive();
  const confirm = useConfirm();
  const [segments, setSegments] = useState<VideoSegmentOut[] | null>(null);
  const [film, setFilm] = useState<VideoClipOut | null>(null);
  const [joining, setJoining] = useState(false);
  const [exporting, setExporting] = useState(false);
  // Both flags as the last click left them, before React has drawn them.
  const working = useRef(false);

  useEffect(() => {
    Promise.all([listVideoSegments(projectId), listVideoClips(projectId)]).then(
      ([list, clips]) => {
        if (!alive.current) return;
        setSegments(list);
        setFilm(clips[0] ?? null);
      },
      () => alive.current && setSegments([]),
    );
  }, [projectId, alive]);

  const join = async () => {
    if (working.current) return;
    working.current = true;
    setJoining(true);
    try {
      const list = await listVideoSegments(projectId);
      if (!alive.current) return;
      setSegments(list);
      const progress = filmProgress(list);
      if (progress.ready === 0) {
        toastError(NOTHING_TO_JOIN);
        return;
      }
      const question = partialJoinQuestion(list, film !== null);
      if (question && !(await confirm({ ...question, danger: false }))) return;
      const joined = await exportVideo(projectId, question !== null);
      if (!alive.current) return;
      setFilm(joined);
      emitToast({ type: "success", message: "成片已合并完成" });
    } catch (error) {
      toastError(errorText(error, "操作失败"));
    } finally {
      working.current = false;
      if (alive.current) setJoining(false);
    }
  };

  const save = async () => {
    if (working.current) return;
    working.current = true;
    setExporting(true);
    try {
      const path = await exportVideoClip(projectId);
      if (path) emitToast({ type: "success", message: `成片已导出到：${path}` });
    } catch (error) {
      toastError(errorText(error, "操作失败"));
    } finally {
      working.current = false;
      if (alive.current) setExporting(false);
    }
  };

  return { segments, film, joining, exporting, join, save };
}
