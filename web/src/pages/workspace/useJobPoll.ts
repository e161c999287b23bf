import { useCallback, useEffect, useRef } from "react";
import { getJob, type JobOut } from "../../ipc/commands";

export const JOB_POLL_MS = 1500;

interface JobPollHandlers {
  // Every answer of the followed job; return true when the job has ended and polling stops.
  onAnswer: (job: JobOut) => boolean;
  onFailure: (error: unknown) => void;
}

// Follows one job on one repeating timer. Following another job, stopping or leaving replaces the
// timer, and answers of a replaced timer are dropped.
export function useJobPoll(handlers: JobPollHandlers) {
  const latest = useRef(handlers);
  latest.current = handlers;
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);
  const generation = useRef(0);

  const stop = useCallback(() => {
    clearInterval(timer.current);
    timer.current = undefined;
    generation.current += 1;
  }, []);

  const follow = useCallback(
    (jobId: string) => {
      stop();
      const mine = generation.current;
      timer.current = setInterval(() => {
        getJob(jobId).then(
          (job) => {
            if (mine === generation.current && latest.current.onAnswer(job)) stop();
          },
          (error) => {
            if (mine !== generation.current) return;
            stop();
            latest.current.onFailure(error);
          },
        );
      }, JOB_POLL_MS);
    },
    [stop],
  );

  useEffect(() => stop, [stop]);
  return { follow, stop };
}

export function jobEnded(job: JobOut): boolean {
  return job.status === "done" || job.status === "failed";
}
