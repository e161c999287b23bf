import { ClapperboardIcon } from "../../../features/icons";
import { assetUrl } from "../../../ipc";
import { DownloadIcon, Spinner } from "../../../shell/icons";
import { filmDurationText, filmProgress } from "./filmRules";
import { useFilmExport } from "./useFilmExport";
import "./video.css";

export function FilmExportTab({ projectId }: { projectId: string }) {
  const { segments, film, joining, exporting, join, save } = useFilmExport(projectId);

  const progress = filmProgress(segments ?? []);
  const filmUrl = film ? assetUrl(film.storage_key) : null;
  return (
    <div className="video-tab">
      <section
        className={`card film-progress${progress.allReady ? " is-ready" : ""}`}
        aria-labelledby="film-progress-title"
      >
        <h2 id="film-progress-title" className="card-title">
          分段进度
        </h2>
        <p className="film-progress-count">{segments === null ? "加载中…" : progress.headline}</p>
        {progress.hint && <p className="muted-line">{progress.hint}</p>}
        <div className="film-actions">
          <button
            type="button"
            className="btn btn-primary"
            disabled={joining || exporting || progress.ready === 0}
            onClick={() => void join()}
          >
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
