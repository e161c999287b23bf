import { CheckIcon, WarningIcon } from "../../../features/icons";
import { Spinner } from "../../../shell/icons";
import type { SegmentPanel } from "./segmentJobs";

export function SegmentProgressPanel({ panel }: { panel: SegmentPanel }) {
  return (
    <section className={`ws-card batch-panel is-${panel.status}`} aria-label="分段生成进度">
      <span className="batch-panel-icon">
        {panel.status === "running" ? <Spinner /> : panel.status === "done" ? <CheckIcon /> : <WarningIcon />}
      </span>
      <div className="batch-panel-text">
        <p className="batch-panel-title">{panel.title}</p>
        <p className="muted-line">{panel.subtitle}</p>
      </div>
      <span className="batch-panel-percent">{panel.percent}%</span>
      <div
        className="batch-panel-bar"
        role="progressbar"
        aria-label="分段生成进度"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={panel.percent}
      >
        <span style={{ width: `${panel.percent}%` }} />
      </div>
    </section>
  );
}
