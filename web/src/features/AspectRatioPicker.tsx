import { aspectRatiosFor, ratioFrame, type RatioProjectType } from "./aspectRatios";
import "./features.css";

interface AspectRatioPickerProps {
  value: string;
  onChange: (ratio: string) => void;
  projectType?: RatioProjectType;
  disabled?: boolean;
  labelledBy?: string;
}

export function AspectRatioPicker({
  value,
  onChange,
  projectType = "comic",
  disabled,
  labelledBy,
}: AspectRatioPickerProps) {
  return (
    <div className="ratio-picker" role="group" aria-labelledby={labelledBy}>
      {aspectRatiosFor(projectType).map((ratio) => {
        const frame = ratioFrame(ratio);
        const chosen = ratio === value;
        return (
          <button
            key={ratio}
            type="button"
            className={`ratio-option${chosen ? " is-chosen" : ""}`}
            aria-pressed={chosen}
            disabled={disabled}
            onClick={() => onChange(ratio)}
          >
            <span className="ratio-box" aria-hidden="true">
              <span className="ratio-frame" style={{ width: frame.width, height: frame.height }} />
            </span>
            <span>{ratio}</span>
          </button>
        );
      })}
    </div>
  );
}
