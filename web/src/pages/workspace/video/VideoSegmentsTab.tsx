import { useAuth } from "../../../auth/AuthProvider";
import { ClapperboardIcon } from "../../../features/icons";
import { RefreshIcon, Spinner } from "../../../shell/icons";
import type { RewriteTarget } from "../rewrite/actRewrite";
import { ModelCards } from "./ModelCards";
import { SegmentProgressPanel } from "./SegmentProgressPanel";
import { busyIndexes, generating, progressPanel, runningBatch } from "./segmentJobs";
import { entryDone, planVideoSegments, rewriteLabel } from "./segmentPlan";
import { SegmentRow } from "./SegmentRow";
import { useSegmentGeneration } from "./useSegmentGeneration";
import { priceLine, segmentSeconds } from "./videoParams";
import "./video.css";

export interface VideoSegmentsTabProps {
  projectId: string;
  onRewriteAct: (target: RewriteTarget) => void;
  rewriteBusy: boolean;
}

export function VideoSegmentsTab({ projectId, onRewriteAct, rewriteBusy }: VideoSegmentsTabProps) {
  const { user } = useAuth();
  const work = useSegmentGeneration(projectId);
  const { shots, params } = work;
  const pricing = user?.entitlement?.pricing;
  const seconds = segmentSeconds(pricing);
  const entries = shots ? planVideoSegments(shots, work.segments) : [];
  const progress = { known: work.known, waitingSingles: work.waitingSingles, batchStarting: work.batchStarting };
  const batchRunning = runningBatch(progress);
  const busy = busyIndexes(progress);
  const panel = progressPanel(progress);
  const allDone = entries.length > 0 && entries.every(entryDone);
  const downloading = work.downloadingId !== null;

  return (
    <div className="video-tab">
      <div className="ws-section-head">
        <h2 className="card-title">视频分段（{entries.length}）</h2>
        <button
          type="button"
          className="btn btn-primary"
          disabled={generating(progress) || rewriteBusy || downloading || !shots || shots.length === 0}
          onClick={() => void work.start("batch", entries)}
        >
          {batchRunning ? <Spinner /> : allDone ? <RefreshIcon /> : <ClapperboardIcon />}
          {batchRunning ? "生成中…" : "批量生成"}
        </button>
      </div>
      <ModelCards params={params} onChange={work.setParams} disabled={batchRunning} />
      <div className="video-price">
        <p className="muted-line">{priceLine(pricing, params.resolution)}</p>
        <p className="muted-line">单段重新生成会读取最新分镜，按当前画质重新计费。</p>
      </div>
      {panel && <SegmentProgressPanel panel={panel} />}
      {shots === null ? (
        <p className="ws-empty">加载中…</p>
      ) : shots.length === 0 ? (
        <p className="ws-empty">还没有分镜，先到「脚本分镜」Tab 完成智能分镜。</p>
      ) : (
        <div className="segment-list">
          {entries.map((entry) => (
            <SegmentRow
              key={entry.index}
              entry={entry}
              seconds={seconds}
              localError={work.localErrors.get(entry.index)}
              busy={busy.has(entry.index)}
              batchRunning={batchRunning}
              rewriteBusy={rewriteBusy}
              downloadingId={work.downloadingId}
              onRegenerate={() => void work.start(entry, entries)}
              onDownload={() => void work.download(entry)}
              onRewrite={() =>
                onRewriteAct({
                  groupIndex: entry.index,
                  shotIds: entry.shots.map((shot) => shot.id),
                  label: rewriteLabel(entry),
                })
              }
            />
          ))}
        </div>
      )}
    </div>
  );
}
