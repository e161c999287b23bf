import { useCallback, useEffect, useState } from "react";
import { isCancelled } from "../../ipc";
import { downloadReplacementResult } from "../../replacement/downloads";
import { clipFileUrl } from "../../replacement/draft";
import type { ImportedClip, TaskRecord } from "../../replacement/types";
import { Spinner } from "../../shell/icons";
import { ClipVideo } from "./ClipVideo";

type Loading = "loading" | "ready" | "failed";

export function ResultPreview({ clip, task, hidden }: { clip: ImportedClip; task: TaskRecord; hidden: boolean }) {
  const local = !!task.localResult;
  const [state, setState] = useState<Loading>(local ? "ready" : "loading");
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

  if (state === "loading") {
    return (
      <div className="repl-result-wait" role="status">
        <Spinner /> 正在加载成片预览
      </div>
    );
  }
  if (state === "failed") {
    return (
      <div className="repl-result-wait">
        <p>成片预览暂时无法加载。</p>
        <button type="button" className="btn btn-outline btn-sm" onClick={retry}>
          重试加载
        </button>
      </div>
    );
  }
  const file = task.resultFrames !== undefined ? `result-${task.id}.mp4` : "result.mp4";
  return <ClipVideo clip={clip} src={clipFileUrl(clip.id, file, task.id)} label="换人成片" hidden={hidden} />;
}
