import { CheckIcon, FilmIcon, WarningIcon } from "../../../features/icons";
import { assetUrl } from "../../../ipc";
import { DownloadIcon, RefreshIcon, Spinner } from "../../../shell/icons";
import {
  entryHeading,
  entryStatus,
  entrySummary,
  errorNotice,
  hasStoredVideo,
  placeholderOf,
  statusLabel,
  type SegmentEntry,
  type StatusIcon,
} from "./segmentPlan";

const ICONS: Record<StatusIcon, () => JSX.Element> = {
  check: () => <CheckIcon />,
  spinner: () => <Spinner />,
  warning: () => <WarningIcon />,
  film: () => <FilmIcon />,
};

interface SegmentRowProps {
  entry: SegmentEntry;
  seconds: number;
  localError: string | undefined;
  busy: boolean;
  batchRunning: boolean;
  rewriteBusy: boolean;
  downloadingId: string | null;
  onRegenerate: () => void;
  onDownload: () => void;
  onRewrite: () => void;
}

export function SegmentRow(props: SegmentRowProps) {
  const { entry, seconds, localError, busy, batchRunning, rewriteBusy, downloadingId } = props;
  const number = entry.index + 1;
  const heading = entryHeading(entry);
  const status = entryStatus(entry);
  const label = statusLabel(status);
  // A segment never made is generated, not generated again.
  const verb = status === "idle" ? "生成" : "重新生成";
  const notice = errorNotice(entry, localError);
  const stored = hasStoredVideo(entry);
  const videoUrl = stored ? assetUrl(entry.segment?.storage_key) : null;
  const placeholder = placeholderOf(entry, seconds);
  const thisDownloading = downloadingId !== null && downloadingId === entry.segment?.id;

  return (
    <article className="card segment-row" aria-label={`第 ${number} 段视频`}>
      <div className="segment-head">
        <span className="shot-number">{number}</span>
        <div className="segment-heading">
          <p className="segment-title">
            {heading.title}
            {heading.detail && <span className="segment-detail">{heading.detail}</span>}
          </p>
          <p className="muted-line">{entrySummary(entry, seconds)}</p>
        </div>
        {label && (
          <span className={`segment-status is-${status}`}>
            {label.icon && ICONS[label.icon]()}
            {label.text}
          </span>
        )}
      </div>
      <div className="segment-body">
        {videoUrl ? (
          // The cloud makes segments without captions; there is no text track to offer.
          // eslint-disable-next-line jsx-a11y/media-has-caption
          <video
            className="segment-video"
            controls
            preload="metadata"
            src={videoUrl}
            aria-label={`第 ${number} 段视频预览`}
          />
        ) : (
          <div className={`segment-placeholder is-${status}`}>
            <span className="segment-placeholder-icon">{ICONS[placeholder.icon]()}</span>
            <p>{placeholder.text}</p>
            <p className="muted-line">{placeholder.detail}</p>
          </div>
        )}
        <div className="segment-side">
          <div className="segment-actions">
            <button
              type="button"
              className="btn btn-outline btn-sm"
              aria-label={busy ? `第 ${number} 段视频生成中` : `${verb}第 ${number} 段视频`}
              title={`读取最新分镜脚本，仅${verb}此段视频`}
              disabled={batchRunning || rewriteBusy || busy || downloadingId !== null}
              onClick={props.onRegenerate}
            >
              {busy ? <Spinner /> : <RefreshIcon />}
              {busy ? "生成中…" : verb}
            </button>
            {status === "done" && stored && (
              <button
                type="button"
                className="btn btn-ghost btn-sm"
                aria-label={`下载第 ${number} 段视频`}
                title={`下载第 ${number} 段视频`}
                disabled={downloadingId !== null}
                onClick={props.onDownload}
              >
                {thisDownloading ? <Spinner /> : <DownloadIcon />}
                下载
              </button>
            )}
          </div>
          {notice && (
            <p className="field-error segment-error" role="alert">
              {notice.text}
              {notice.kept && <span className="segment-error-kept">已保留原视频</span>}
            </p>
          )}
          {notice?.offersRewrite && (
            <div className="segment-rewrite">
              <button
                type="button"
                className="btn btn-primary btn-sm"
                disabled={rewriteBusy || busy}
                onClick={props.onRewrite}
              >
                重新生成当前幕脚本
              </button>
              <p className="field-help">将前往脚本分镜，自动改写本幕并清除本幕角色选择，镜头数量保持不变。</p>
            </div>
          )}
        </div>
      </div>
    </article>
  );
}
