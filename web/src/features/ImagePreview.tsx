import { CloseIcon } from "../shell/icons";
import { ModalDialog } from "../shell/ModalDialog";
import { ChevronLeftIcon, ChevronRightIcon } from "./icons";
import "./features.css";

export interface PreviewImage {
  url: string;
  alt?: string;
}

interface ImagePreviewProps {
  images: readonly PreviewImage[];
  index: number;
  onClose: () => void;
  onIndex: (index: number) => void;
  onSelect?: (index: number) => void;
  selectLabel?: string;
}

export function ImagePreview({
  images,
  index,
  onClose,
  onIndex,
  onSelect,
  selectLabel = "设为选用",
}: ImagePreviewProps) {
  const count = images.length;
  const several = count > 1;
  const step = (by: number) => onIndex((index + by + count) % count);

  const image = images[index];
  if (!image) return null;
  return (
    <ModalDialog
      className="image-preview"
      onClose={onClose}
      onKey={(event) => {
        if (!several || (event.key !== "ArrowLeft" && event.key !== "ArrowRight")) return false;
        step(event.key === "ArrowLeft" ? -1 : 1);
        return true;
      }}
      title={(titleId) => (
        <h2 id={titleId} className="visually-hidden">
          图片预览
        </h2>
      )}
    >
      <div className="image-preview-backdrop" role="presentation" onClick={onClose} />
      <button type="button" className="image-preview-close" aria-label="关闭" onClick={onClose}>
        <CloseIcon />
      </button>
      {several && (
        <button type="button" className="image-preview-step is-previous" aria-label="上一张" onClick={() => step(-1)}>
          <ChevronLeftIcon />
        </button>
      )}
      <figure className="image-preview-figure">
        <img className="image-preview-image" src={image.url} alt={image.alt ?? ""} />
        {several && (
          <figcaption className="image-preview-footer">
            <span>
              {index + 1} / {count}
            </span>
            {onSelect && (
              <button type="button" className="btn btn-primary btn-sm" onClick={() => onSelect(index)}>
                {selectLabel}
              </button>
            )}
          </figcaption>
        )}
      </figure>
      {several && (
        <button type="button" className="image-preview-step is-next" aria-label="下一张" onClick={() => step(1)}>
          <ChevronRightIcon />
        </button>
      )}
    </ModalDialog>
  );
}
