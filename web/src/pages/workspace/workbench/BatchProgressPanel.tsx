import { CheckIcon, SparklesIcon } from "../../../features/icons";
import type { JobOut } from "../../../ipc/commands";
import { Spinner } from "../../../shell/icons";
import { batchPanel } from "./batchProgress";

export function BatchProgressPanel({ job }: { job: JobOut }) {
  const panel = batchPanel(job);
  return (
    <section className={`ws-card batch-panel is-${panel.icon}`} aria-label="批量生图进度">
      <span className="batch-panel-icon">
        {panel.icon === "spinner" ? <Spinner /> : panel.icon === "check" ? <CheckIcon /> : <SparklesIcon />}
      </span>
      <div className="batch-panel-text">
        <p className="batch-panel-title">{panel.title}</p>
        <p className="muted-line">{panel.subtitle}</p>
      </div>
      <span className="batch-panel-percent">{panel.percent}%</span>
      <div
        className="batch-panel-bar"
        role="progressbar"
        aria-label="批量生图进度"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={panel.percent}
      >
        <span style={{ width: `${panel.fill * 100}%` }} />
      </div>
    </section>
  );
}
