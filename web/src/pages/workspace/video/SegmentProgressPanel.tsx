import { CheckIcon, WarningIcon } from "../../../features/icons";
import { Spinner } from "../../../shell/icons";
import { ProgressPanel } from "../ProgressPanel";
import type { SegmentPanel } from "./segmentJobs";

export function SegmentProgressPanel({ panel }: { panel: SegmentPanel }) {
  return (
    <ProgressPanel
      label="分段生成进度"
      state={panel.status}
      icon={panel.status === "running" ? <Spinner /> : panel.status === "done" ? <CheckIcon /> : <WarningIcon />}
      title={panel.title}
      subtitle={panel.subtitle}
      percent={panel.percent}
      fill={panel.percent}
    />
  );
}
