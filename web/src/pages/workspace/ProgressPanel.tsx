import type { ReactNode } from "react";

interface ProgressPanelProps {
  label: string;
  state: string;
  icon: ReactNode;
  title: string;
  subtitle: string;
  percent: number;
  // The bar's fill in percent; the shown figure is rounded, the bar need not be.
  fill: number;
}

export function ProgressPanel({ label, state, icon, title, subtitle, percent, fill }: ProgressPanelProps) {
  return (
    <section className={`card batch-panel is-${state}`} aria-label={label}>
      <span className="batch-panel-icon">{icon}</span>
      <div className="batch-panel-text">
        <p className="batch-panel-title">{title}</p>
        <p className="muted-line">{subtitle}</p>
      </div>
      <span className="batch-panel-percent">{percent}%</span>
      <div
        className="batch-panel-bar"
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <span style={{ width: `${fill}%` }} />
      </div>
    </section>
  );
}
