import { useCallback, useEffect, useRef, useState } from "react";
import { useAuth } from "../../../auth/AuthProvider";
import { errorText, toastError } from "../../../features/errorText";
import {
  ApiError,
  emitToast,
  ERROR_CODES,
  isCancelled,
  VIDEO_GENERATION_FAILURE,
  videoGenerationErrorMessage,
} from "../../../ipc";
import {
  exportVideoSegment,
  generateVideos,
  getJob,
  listActiveJobs,
  listShots,
  listVideoSegments,
  regenerateVideoSegment,
  type ShotOut,
  type VideoSegmentOut,
} from "../../../ipc/commands";
import { entryDone, type SegmentEntry } from "./segmentPlan";
import {
  jobEnded,
  jobEndToast,
  mergedAnswer,
  resultErrors,
  startedJob,
  startRefused,
  trackedJob,
  withFollowedJob,
  type PendingStart,
  type SegmentJob,
} from "./segmentJobs";
import { loadVideoParams, storeVideoParams, type VideoParams } from "./videoParams";
import { useAlive } from "../../../shell/useAlive";

export const SEGMENT_POLL_MS = 5000;
export const REUSE_NOTICE = "批量生成会复用脚本未变的已完成分段，修改过的分段将重新生成。";
export const POLL_RETRY_NOTICE = "暂时无法读取视频进度，正在重试；生成任务仍在后台继续。";

interface PolledJob {
  timer?: ReturnType<typeof setInterval>;
  groupIndex: number | null;
  waiting: boolean;
  // One notice per run of failed polls; an answer arms it again.
  noticeShown: boolean;
}

// The video segments tab's data and work: shots, segment records, the jobs it follows and the
// starts it makes. Jobs go on in the core after the tab is left and are found again on entry.
export function useSegmentGeneration(projectId: string) {
  const { refreshUser } = useAuth();
  const [shots, setShots] = useState<ShotOut[] | null>(null);
  const [segments, setSegments] = useState<VideoSegmentOut[]>([]);
  const [known, setKnown] = useState<ReadonlyMap<string, SegmentJob>>(new Map());
  const [pendingView, setPendingView] = useState<ReadonlySet<PendingStart>>(new Set());
  const [waitingSingles, setWaitingSingles] = useState<ReadonlySet<number>>(new Set());
  const [batchStarting, setBatchStarting] = useState(false);
  const [localErrors, setLocalErrors] = useState<ReadonlyMap<number, string>>(new Map());
  const [downloadingId, setDownloadingId] = useState<string | null>(null);
  const [params, setParams] = useState<VideoParams>(() => loadVideoParams(projectId));

  const knownRef = useRef<ReadonlyMap<string, SegmentJob>>(known);
  const alive = useAlive();
  const pending = useRef(new Set<PendingStart>());
  const polled = useRef(new Map<string, PolledJob>());
  const segmentRequests = useRef(0);
  const downloading = useRef(false);

  const loadShots = useCallback(
    () =>
      listShots(projectId).then(
        (list) => alive.current && setShots(list),
        () => alive.current && setShots((shown) => shown ?? []),
      ),
    [alive, projectId],
  );

  const loadSegments = useCallback(() => {
    const request = ++segmentRequests.current;
    listVideoSegments(projectId).then(
      (list) => {
        if (alive.current && request === segmentRequests.current) setSegments(list);
      },
      () => undefined,
    );
  }, [alive, projectId]);

  const updateKnown = (change: (jobs: ReadonlyMap<string, SegmentJob>) => ReadonlyMap<string, SegmentJob>) => {
    knownRef.current = change(knownRef.current);
    setKnown(knownRef.current);
  };

  const setPending = (change: (set: Set<PendingStart>) => void) => {
    change(pending.current);
    setPendingView(new Set(pending.current));
  };

  const applyResults = (job: SegmentJob) => {
    const changes = resultErrors(job.results);
    if (changes.size === 0) return;
    setLocalErrors((current) => {
      const next = new Map(current);
      for (const [index, error] of changes) {
        if (error === null) next.delete(index);
        else next.set(index, error);
      }
      return next;
    });
  };

  const stopPolling = (jobId: string) => {
    const entry = polled.current.get(jobId);
    if (entry) clearInterval(entry.timer);
    polled.current.delete(jobId);
  };

  const pollOnce = (jobId: string, entry: PolledJob) => {
    if (entry.waiting) return;
    entry.waiting = true;
    const current = () => alive.current && polled.current.get(jobId) === entry;
    getJob(jobId).then(
      (answer) => {
        entry.waiting = false;
        if (!current()) return;
        entry.noticeShown = false;
        const job = mergedAnswer(knownRef.current.get(jobId), answer);
        updateKnown((jobs) => new Map(jobs).set(jobId, job));
        applyResults(job);
        loadSegments();
        if (!jobEnded(job)) return;
        stopPolling(jobId);
        refreshUser().catch(() => undefined);
        emitToast(jobEndToast(job));
      },
      (error: unknown) => {
        entry.waiting = false;
        if (!current()) return;
        loadSegments();
        if (error instanceof ApiError && error.code === ERROR_CODES.not_found) {
          stopPolling(jobId);
          updateKnown((jobs) => {
            const job = jobs.get(jobId);
            return job ? new Map(jobs).set(jobId, { ...job, status: "failed" }) : jobs;
          });
          toastError(VIDEO_GENERATION_FAILURE);
          return;
        }
        if (isCancelled(error) || entry.noticeShown) return;
        entry.noticeShown = true;
        emitToast({ type: "info", message: POLL_RETRY_NOTICE });
      },
    );
  };

  const follow = (job: SegmentJob) => {
    if (!alive.current || polled.current.has(job.id)) return;
    updateKnown((jobs) => withFollowedJob(jobs, job));
    const entry: PolledJob = { groupIndex: job.groupIndex, waiting: false, noticeShown: false };
    entry.timer = setInterval(() => pollOnce(job.id, entry), SEGMENT_POLL_MS);
    polled.current.set(job.id, entry);
  };

  useEffect(() => {
    void loadShots();
    loadSegments();
    listActiveJobs(projectId).then(
      (jobs) => {
        for (const job of jobs) if (job.type === "video_generate") follow(trackedJob(job));
      },
      () => undefined,
    );
    const timers = polled.current;
    const starts = pending.current;
    return () => {
      for (const entry of timers.values()) clearInterval(entry.timer);
      timers.clear();
      starts.clear();
    };
    // Once on entry; the tab is created anew for another project.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const polledGroups = () => [...polled.current.values()].map((entry) => entry.groupIndex);

  const start = async (target: SegmentEntry | "batch", entries: readonly SegmentEntry[]) => {
    const key: PendingStart = target === "batch" ? "batch" : target.index;
    if (
      startRefused(key, {
        leaving: !alive.current,
        downloading: downloading.current,
        pending: pending.current,
        polled: polledGroups(),
      })
    )
      return;
    if (target === "batch" && entries.length > 0 && entries.every(entryDone))
      emitToast({ type: "info", message: REUSE_NOTICE });

    setPending((set) => set.add(key));
    if (target === "batch") {
      setBatchStarting(true);
      setLocalErrors(new Map());
    } else {
      setWaitingSingles((set) => new Set(set).add(target.index));
      setLocalErrors((errors) => {
        const next = new Map(errors);
        next.delete(target.index);
        return next;
      });
    }
    storeVideoParams(projectId, params);
    try {
      const answer =
        target === "batch"
          ? await generateVideos(projectId, params.model, params.resolution)
          : await regenerateVideoSegment(
              projectId,
              params.model,
              params.resolution,
              target.index,
              target.shots.map((shot) => shot.id),
            );
      follow(startedJob(answer.id, answer.total, target === "batch" ? null : target.index));
      loadSegments();
    } catch (error) {
      void loadShots();
      if (!isCancelled(error)) toastError(videoGenerationErrorMessage(error instanceof Error ? error.message : ""));
    } finally {
      if (alive.current) {
        setPending((set) => set.delete(key));
        if (target === "batch") setBatchStarting(false);
        else
          setWaitingSingles((set) => {
            const next = new Set(set);
            next.delete(target.index);
            return next;
          });
      }
    }
  };

  const download = async (entry: SegmentEntry) => {
    const segment = entry.segment;
    if (!segment?.storage_key?.trim() || entry.segment?.status !== "done" || downloading.current) return;
    downloading.current = true;
    setDownloadingId(segment.id);
    try {
      const path = await exportVideoSegment(projectId, segment.id);
      if (path) emitToast({ type: "success", message: `视频分段已保存到：${path}` });
    } catch (error) {
      toastError(errorText(error, "操作失败"));
    } finally {
      downloading.current = false;
      if (alive.current) setDownloadingId(null);
    }
  };

  return {
    shots,
    segments,
    known,
    pending: pendingView,
    waitingSingles,
    batchStarting,
    localErrors,
    downloadingId,
    params,
    setParams,
    start,
    download,
  };
}
