import type { Progress } from "../../replacement/types";
import { Spinner } from "../../shell/icons";

const STAGE_LABELS: Record<string, string> = {
  loading: "正在加载本地模型",
  tracking: "正在追踪所选人物",
  depth: "正在生成人物灰度深度",
  encoding: "正在合成参考视频",
};

export function stageLabel(stage: string): string {
  return STAGE_LABELS[stage] ?? "正在处理";
}

export function DepthControls({
  hasPreview,
  progress,
  running,
  disabled,
  onRender,
}: {
  hasPreview: boolean;
  progress: Progress | null;
  running: boolean;
  disabled: boolean;
  onRender: () => void;
}) {
  return (
    <div className="repl-depth">
      <div className="repl-row">
        <button type="button" className="btn btn-outline btn-sm" disabled={disabled} onClick={onRender}>
          {running && <Spinner />}
          {hasPreview ? "重新生成灰度预览" : "生成灰度预览"}
        </button>
        <span className="repl-muted">可选，用于检查追踪范围</span>
      </div>
      {progress && (
        <div className="repl-progress" role="status">
          <span>
            {stageLabel(progress.stage)} · {progress.frames}/{progress.total} 帧
          </span>
          <progress
            max={Math.max(1, progress.total)}
            value={Math.min(progress.frames, progress.total)}
            aria-label="灰度预览进度"
          />
        </div>
      )}
    </div>
  );
}
