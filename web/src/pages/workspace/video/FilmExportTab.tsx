import { useEffect, useRef, useState } from "react";
import { errorText, toastError } from "../../../features/errorText";
import { ClapperboardIcon } from "../../../features/icons";
import { assetUrl, emitToast } from "../../../ipc";
import { exportVideo, exportVideoClip, listVideoClips, listVideoSegments, type VideoClipOut, type VideoSegmentOut } from "../../../ipc/commands";
import { DownloadIcon, Spinner } from "../../../shell/icons";
import { useConfirm } from "../../../shell/notices";
import { useAlive } from "../../../shell/useAlive";
import { filmDurationText, filmProgress, NOTHING_TO_JOIN, partialJoinQuestion } from "./filmRules";
import "./video.css";

export function FilmExportTab({ projectId }: { projectId: string }) {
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

  const progress = filmProgress(segments ?? []);
  const filmUrl = film ? assetUrl(film.storage_key) : null;
  return (
    <div className="video-tab">
      <section className={`card film-progress${progress.allReady ? " is-ready" : ""}`} aria-labelledby="film-progress-title">
        <h2 id="film-progress-title" className="card-title">
          分段进度
        </h2>
        <p className="film-progress-count">{segments === null ? "加载中…" : progress.headline}</p>
        {progress.hint && <p className="muted-line">{progress.hint}</p>}
        <div className="film-actions">
          <button type="button" className="btn btn-primary" disabled={joining || exporting || progress.ready === 0} onClick={() => void join()}>
            {joining ? <Spinner /> : <ClapperboardIcon />}
            {joining ? "合并中…" : film ? "重新合并导出" : "合并导出"}
          </button>
          {film && !joining && (
            <button type="button" className="btn btn-outline" disabled={exporting} onClick={() => void save()}>
              {exporting ? <Spinner /> : <DownloadIcon />}
              {exporting ? "导出中…" : "导出成片"}
            </button>
          )}
        </div>
      </section>
      {film && (
        <section className="card film-preview" aria-labelledby="film-preview-title">
          <div className="card-head">
            <h2 id="film-preview-title" className="card-title">
              成片预览
            </h2>
            <span className="muted-line">{filmDurationText(film.duration)}</span>
          </div>
          {filmUrl && (
            // The cloud makes films without captions; there is no text track to offer.
            // eslint-disable-next-line jsx-a11y/media-has-caption
            <video className="film-video" controls preload="metadata" src={filmUrl} aria-label="成片预览" />
          )}
          <p className="field-help">时长为估算值，以播放器实际时长为准；重新合并会替换当前成片。</p>
        </section>
      )}
      {segments !== null && segments.length === 0 && (
        <p className="ws-empty">提示：先在「脚本分镜」拆分脚本并出图，再到「视频分段」生成各段视频。</p>
      )}
    </div>
  );
}
