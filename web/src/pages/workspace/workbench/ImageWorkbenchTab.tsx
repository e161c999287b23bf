import { useEffect, useState } from "react";
import { useAuth } from "../../../auth/AuthProvider";
import { errorText, toastError } from "../../../features/errorText";
import { SparklesIcon } from "../../../features/icons";
import { generateBatch, listActiveJobs, listShots, type JobOut, type ShotOut } from "../../../ipc/commands";
import { Spinner } from "../../../shell/icons";
import { useAlive } from "../../../shell/useAlive";
import { jobEnded, useJobPoll } from "../useJobPoll";
import { BatchProgressPanel } from "./BatchProgressPanel";
import { priceLine, seededJob, withoutResult } from "./batchProgress";
import { WorkbenchShotCard } from "./WorkbenchShotCard";

export function ImageWorkbenchTab({ projectId }: { projectId: string }) {
  const { user, refreshUser } = useAuth();
  const alive = useAlive();
  const [shots, setShots] = useState<ShotOut[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [job, setJob] = useState<JobOut | null>(null);

  const loadShots = () =>
    listShots(projectId).then(
      (list) => alive.current && setShots(list),
      () => alive.current && setShots((shown) => shown ?? []),
    );

  const poll = useJobPoll({
    onAnswer: (answer) => {
      setJob(answer);
      if (!jobEnded(answer)) return false;
      setBusy(false);
      void loadShots();
      refreshUser().catch(() => undefined);
      return true;
    },
    onFailure: (error) => {
      setBusy(false);
      void loadShots();
      toastError(errorText(error, "操作失败"));
    },
  });

  const follow = (jobId: string) => {
    setJob(seededJob(jobId));
    setBusy(true);
    poll.follow(jobId);
  };

  useEffect(() => {
    void loadShots();
    listActiveJobs(projectId).then(
      (jobs) => {
        const batch = jobs.find((candidate) => candidate.type === "batch_generate");
        if (batch && alive.current) follow(batch.id);
      },
      () => undefined,
    );
    // Once on entry; the tab is shown anew for another project.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const startBatch = async () => {
    setBusy(true);
    try {
      const started = await generateBatch(projectId);
      if (alive.current) follow(started.id);
    } catch (error) {
      setBusy(false);
      toastError(errorText(error, "操作失败"));
    }
  };

  const showImage = (shotId: string, storageKey: string, imageCount: number) => {
    setJob((followed) => followed && withoutResult(followed, shotId));
    setShots(
      (list) =>
        list &&
        list.map((shot) =>
          shot.id === shotId
            ? { ...shot, selected_image_storage_key: storageKey, image_count: imageCount, status: storageKey ? "generated" : shot.status }
            : shot,
        ),
    );
  };

  const count = shots?.length ?? 0;
  return (
    <div className="workbench-tab">
      <div className="ws-section-head">
        <h2 className="card-title">分镜出图（{count}）</h2>
        <button type="button" className="btn btn-primary" disabled={busy || count === 0} onClick={() => void startBatch()}>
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
