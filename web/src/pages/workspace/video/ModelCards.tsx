import { DEFAULT_VIDEO_RESOLUTION, VIDEO_MODELS, VIDEO_RESOLUTIONS, type VideoParams } from "./videoParams";

interface ModelCardsProps {
  params: VideoParams;
  onChange: (params: VideoParams) => void;
  disabled: boolean;
}

export function ModelCards({ params, onChange, disabled }: ModelCardsProps) {
  return (
    <div className="video-models" role="group" aria-label="视频模型与画质">
      {VIDEO_MODELS.map((model) => {
        const chosen = model.key === params.model;
        return (
          <div key={model.key} className={`video-model${chosen ? " is-chosen" : ""}`}>
            <button
              type="button"
              className="video-model-button"
              aria-pressed={chosen}
              disabled={disabled}
              onClick={() => onChange({ model: model.key, resolution: DEFAULT_VIDEO_RESOLUTION[model.key] })}
            >
              {model.label}
            </button>
            <div className="video-resolutions">
              {VIDEO_RESOLUTIONS[model.key].map((resolution) => {
                const picked = chosen && resolution === params.resolution;
                return (
                  <button
                    key={resolution}
                    type="button"
                    className={`pill${picked ? " is-chosen" : ""}`}
                    aria-pressed={picked}
                    aria-label={`${model.label} ${resolution}`}
                    disabled={disabled || !chosen}
                    onClick={() => onChange({ model: model.key, resolution })}
                  >
                    {resolution}
                  </button>
                );
              })}
            </div>
          </div>
        );
      })}
    </div>
  );
}
