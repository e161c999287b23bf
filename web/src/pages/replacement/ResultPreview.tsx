import { clipFileUrl } from "../../replacement/draft";
import type { ImportedClip, TaskRecord } from "../../replacement/types";
import { Spinner } from "../../shell/icons";
import { ClipVideo } from "./ClipVideo";
import { useResultFile } from "./useResultFile";

export function ResultPreview({ clip, task, hidden }: { clip: ImportedClip; task: TaskRecord; hidden: boolean }) {
  const { state, retry } = useResultFile(clip, task);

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
