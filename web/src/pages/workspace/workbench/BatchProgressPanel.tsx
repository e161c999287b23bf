import { CheckIcon, SparklesIcon } from "../../../features/icons";
import type { JobOut } from "../../../ipc/commands";
import { Spinner } from "../../../shell/icons";
import { ProgressPanel } from "../ProgressPanel";
import { batchPanel } from "./batchProgress";

export function BatchProgressPanel({ job }: { job: JobOut }) {
  const panel = batchPanel(job);
  return (
    <ProgressPanel
      label="批量生图进度"
      state={panel.icon}
      icon={panel.icon === "spinner" ? <Spinner /> : panel.icon === "check" ? <CheckIcon /> : <SparklesIcon />}
      title={panel.title}
      subtitle={panel.subtitle}
      percent={panel.percent}
      fill={panel.fill * 100}
    />
  );
}
