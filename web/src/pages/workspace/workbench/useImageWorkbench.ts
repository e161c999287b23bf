import { useEffect, useState } from "react";
import { useAuth } from "../../../auth/AuthProvider";
import { errorText, toastError } from "../../../features/errorText";
import { generateBatch, listActiveJobs, listShots, type JobOut, type ShotOut } from "../../../ipc/commands";
import { useAlive } from "../../../shell/useAlive";
import { jobEnded, useJobPoll } from "../useJobPoll";
import { seededJob, withoutResult } from "./batchProgress";

// The workbench's shots and its batch: a batch already running when the tab opens is followed,
// and the list is read again when one ends.
export function useImageWorkbench(projectId: string) {
  const { refreshUser } = useAuth();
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

  const follow = (jobId: string, listed?: JobOut) => {
    setJob(listed ?? seededJob(jobId));
    setBusy(true);
    poll.follow(jobId);
  };

  useEffect(() => {
    void loadShots();
    listActiveJobs(projectId).then(
      (jobs) => {
        const batch = jobs.find((candidate) => candidate.type === "batch_generate");
        if (batch && alive.current) follow(batch.id, batch);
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
            ? {
                ...shot,
                selected_image_storage_key: storageKey,
                image_count: imageCount,
                status: storageKey ? "generated" : shot.status,
              }
            : shot,
        ),
    );
  };

  return { shots, busy, job, startBatch, showImage };
}
