import { useCallback, useEffect, useState } from "react";
import { isCancelled } from "../../ipc";
import { downloadReplacementResult } from "../../replacement/downloads";
import type { ImportedClip, TaskRecord } from "../../replacement/types";

type ResultLoading = "loading" | "ready" | "failed";

// The finished film on disk for the preview: a cloud result is downloaded first, again on retry.
export function useResultFile(clip: ImportedClip, task: TaskRecord) {
  const local = !!task.localResult;
  const [state, setState] = useState<ResultLoading>(local ? "ready" : "loading");
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (local) {
      setState("ready");
      return undefined;
    }
    let live = true;
    setState("loading");
    downloadReplacementResult(clip.id, task.id, task.matchSourceDuration ?? false).then(
      () => live && setState("ready"),
      (failure) => live && !isCancelled(failure) && setState("failed"),
    );
    return () => {
      live = false;
    };
  }, [clip.id, local, task.id, task.matchSourceDuration, attempt]);

  const retry = useCallback(() => setAttempt((count) => count + 1), []);
  return { state, retry };
}
