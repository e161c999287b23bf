import { useAuth } from "../../../auth/AuthProvider";
import { SparklesIcon } from "../../../features/icons";
import { Spinner } from "../../../shell/icons";
import { BatchProgressPanel } from "./BatchProgressPanel";
import { priceLine } from "./batchProgress";
import { useImageWorkbench } from "./useImageWorkbench";
import { WorkbenchShotCard } from "./WorkbenchShotCard";

export function ImageWorkbenchTab({ projectId }: { projectId: string }) {
  const { user, refreshUser } = useAuth();
  const { shots, busy, job, startBatch, showImage } = useImageWorkbench(projectId);

  const count = shots?.length ?? 0;
  return (
    <div className="workbench-tab">
      <div className="ws-section-head">
        <h2 className="card-title">分镜出图（{count}）</h2>
        <button
          type="button"
          className="btn btn-primary"
          disabled={busy || count === 0}
          onClick={() => void startBatch()}
        >
          {busy ? <Spinner /> : <SparklesIcon />}
          {busy ? "批量生成中…" : "批量生图"}
        </button>
      </div>
      {job && <BatchProgressPanel job={job} />}
      {shots === null ? (
        <p className="ws-empty">加载中…</p>
      ) : shots.length === 0 ? (
        <p className="ws-empty">还没有分镜，先到「脚本分镜」Tab 拆分脚本。</p>
      ) : (
        <div className="workbench-list">
          {shots.map((shot) => (
            <WorkbenchShotCard
              key={shot.id}
              shot={shot}
              batchError={job?.results[shot.id]?.error}
              onImage={(key, imageCount) => showImage(shot.id, key, imageCount)}
              refreshUser={refreshUser}
            />
          ))}
        </div>
      )}
      <p className="muted-line workbench-footer">{priceLine(user?.entitlement?.pricing?.image_per_image_fen)}</p>
    </div>
  );
}
