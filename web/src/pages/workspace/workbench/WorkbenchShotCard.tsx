import { useRef } from "react";
import { EnlargeIcon, SparklesIcon, UploadIcon } from "../../../features/icons";
import { ImagePreview, type PreviewImage } from "../../../features/ImagePreview";
import { assetUrl, generationErrorMessage } from "../../../ipc";
import type { ShotOut } from "../../../ipc/commands";
import { RefreshIcon, Spinner } from "../../../shell/icons";
import { useShotPictures } from "./useShotPictures";

export const UPLOAD_ACCEPT = "image/png,image/jpeg,image/webp";

interface WorkbenchShotCardProps {
  shot: ShotOut;
  batchError?: string;
  onImage: (storageKey: string, imageCount: number) => void;
  refreshUser: () => Promise<void>;
}

export function WorkbenchShotCard({ shot, batchError, onImage, refreshUser }: WorkbenchShotCardProps) {
  const number = shot.index + 1;
  const alt = `分镜 ${number}`;
  const chooser = useRef<HTMLInputElement>(null);
  const selected = assetUrl(shot.selected_image_storage_key);
  const { action, history, preview, setPreview, draw, upload, toggleHistory, select } = useShotPictures(
    shot,
    onImage,
    refreshUser,
  );

  const historyImages = history && history.length > 0 ? history : null;
  const previewImages: PreviewImage[] = historyImages
    ? historyImages.map((image) => ({ url: assetUrl(image.storage_key) ?? "", alt }))
    : selected
      ? [{ url: selected, alt }]
      : [];
  const drawing = action === "generate" || action === "regenerate";

  return (
    <article className="card workbench-card" aria-label={alt}>
      <div className="workbench-picture">
        {selected ? (
          <button
            type="button"
            className="workbench-picture-button"
            aria-label="预览图片"
            onClick={() => setPreview(0)}
          >
            <img src={selected} alt={alt} />
            <EnlargeIcon className="workbench-enlarge" />
          </button>
        ) : (
          <span className="workbench-placeholder">待生成</span>
        )}
        {drawing && (
          <span className="workbench-overlay">
            <Spinner /> {action === "generate" ? "生成中" : "重绘中"}
          </span>
        )}
      </div>
      <div className="workbench-body">
        <div className="workbench-title">
          <span className="shot-number">{number}</span>
          <span className={`chip${selected ? " is-found" : ""}`}>{selected ? "已出图" : "待生成"}</span>
        </div>
        <p className={`workbench-content${shot.content ? "" : " is-empty"}`}>{shot.content || "（空内容）"}</p>
        {batchError !== undefined && (
          <p className="form-error" role="alert">
            {generationErrorMessage(batchError)}
          </p>
        )}
        <div className="workbench-actions">
          <button
            type="button"
            className="btn btn-primary btn-sm"
            disabled={action !== null}
            onClick={() => void draw("generate")}
          >
            {action === "generate" ? <Spinner /> : <SparklesIcon />}
            {action === "generate" ? "生成中…" : "生成"}
          </button>
          <button
            type="button"
            className="btn btn-outline btn-sm"
            disabled={action !== null || !selected}
            onClick={() => void draw("regenerate")}
          >
            {action === "regenerate" ? <Spinner /> : <RefreshIcon />}
            {action === "regenerate" ? "重绘中…" : "重绘"}
          </button>
          <button
            type="button"
            className="btn btn-outline btn-sm"
            disabled={action !== null}
            onClick={() => chooser.current?.click()}
          >
            {action === "upload" ? <Spinner /> : <UploadIcon />}
            上传替换
          </button>
          <input
            ref={chooser}
            type="file"
            hidden
            accept={UPLOAD_ACCEPT}
            aria-label={`上传分镜 ${number} 的图片`}
            onChange={(event) => {
              const file = event.target.files?.[0];
              // Cleared so that choosing the same file again is a change too.
              event.target.value = "";
              if (file) void upload(file);
            }}
          />
          <button
            type="button"
            className={`btn btn-ghost btn-sm${history ? " is-open" : ""}`}
            aria-expanded={history !== null}
            disabled={action !== null || shot.image_count === 0}
            onClick={toggleHistory}
          >
            历史（{shot.image_count}）
          </button>
        </div>
        {history && (
          <div className="workbench-history">
            <p className="muted-line">抽卡历史（点击预览，可在大图中选用）</p>
            {history.length === 0 ? (
              <p className="muted-line">暂无</p>
            ) : (
              <ul className="workbench-history-grid">
                {history.map((image, position) => (
                  <li key={image.id}>
                    <button
                      type="button"
                      className={`history-thumb workbench-history-thumb${image.is_selected ? " is-selected" : ""}`}
                      aria-label="预览图片"
                      onClick={() => setPreview(position)}
                    >
                      <img src={assetUrl(image.storage_key) ?? ""} alt={alt} />
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </div>
      {preview !== null && previewImages.length > 0 && (
        <ImagePreview
          images={previewImages}
          index={Math.min(preview, previewImages.length - 1)}
          onIndex={setPreview}
          onClose={() => setPreview(null)}
          onSelect={historyImages ? (position) => void select(historyImages[position]) : undefined}
        />
      )}
    </article>
  );
}
