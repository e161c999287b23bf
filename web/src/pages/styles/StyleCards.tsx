import { useState, type ReactNode } from "react";
import { assetUrl, generationErrorMessage } from "../../ipc";
import { ImageOffIcon } from "../../features/icons";
import type { StyleOut } from "../../ipc/commands";
import { Spinner } from "../../shell/icons";
import { DeleteButton, PreviewButton, useBusy } from "../library/cardParts";

export interface StyleActions {
  onSave: (style: StyleOut, name: string) => Promise<void>;
  onRegenerate: (style: StyleOut) => Promise<void>;
  onEdit: (style: StyleOut) => void;
  onDelete: (style: StyleOut) => void;
}

interface StyleCardProps extends StyleActions {
  style: StyleOut;
}

export function StylePreviewButton({ style }: { style: StyleOut }) {
  return <PreviewButton url={assetUrl(style.preview_storage_key)} alt={style.name} label="预览图片" />;
}

function StyleFrame({
  style,
  media,
  title,
  children,
}: {
  style: StyleOut;
  media: ReactNode;
  title?: ReactNode;
  children: ReactNode;
}) {
  return (
    <article className="card library-card library-item" aria-label={style.name}>
      <div className="library-media">{media}</div>
      {title ?? <h3 className="library-item-name">{style.name}</h3>}
      <p className="library-item-text">{style.prompt}</p>
      <div className="library-item-actions">{children}</div>
    </article>
  );
}

export function GeneratingStyleCard({ style, onDelete }: StyleCardProps) {
  return (
    <StyleFrame
      style={style}
      media={
        <span className="library-media-overlay" role="status">
          <Spinner className="spinner-lg" />
          生成中…
        </span>
      }
    >
      <DeleteButton onDelete={() => onDelete(style)} />
    </StyleFrame>
  );
}

export function PendingStyleCard({ style, onSave, onRegenerate, onDelete }: StyleCardProps) {
  const [name, setName] = useState(style.name);
  const { busy, run } = useBusy();
  return (
    <StyleFrame
      style={style}
      media={
        <>
          <StylePreviewButton style={style} />
          <span className="badge library-badge">待保存</span>
        </>
      }
      title={
        <input
          className="input"
          aria-label="画风名称"
          value={name}
          disabled={busy !== null}
          onChange={(e) => setName(e.target.value)}
        />
      }
    >
      <button
        type="button"
        className="btn btn-primary btn-sm"
        disabled={busy !== null}
        onClick={run("save", () => onSave(style, name))}
      >
        {busy === "save" ? "保存中…" : "保存"}
      </button>
      <button
        type="button"
        className="btn btn-outline btn-sm"
        disabled={busy !== null}
        onClick={run("regenerate", () => onRegenerate(style))}
      >
        重新生成
      </button>
      <DeleteButton onDelete={() => onDelete(style)} />
    </StyleFrame>
  );
}

export function FailedStyleCard({ style, onRegenerate, onDelete }: StyleCardProps) {
  const [regenerating, setRegenerating] = useState(false);
  const url = assetUrl(style.preview_storage_key);
  return (
    <StyleFrame
      style={style}
      media={
        <>
          {url && <img className="library-media-image is-dimmed" src={url} alt="" />}
          <span className="library-media-overlay is-failed">
            <ImageOffIcon />
            {generationErrorMessage(style.error || "生成失败")}
          </span>
        </>
      }
    >
      <button
        type="button"
        className="btn btn-primary btn-sm"
        disabled={regenerating}
        onClick={async () => {
          setRegenerating(true);
          try {
            await onRegenerate(style);
          } finally {
            setRegenerating(false);
          }
        }}
      >
        重新生成
      </button>
      <DeleteButton onDelete={() => onDelete(style)} />
    </StyleFrame>
  );
}

export function StyleCard({ style, onEdit, onDelete }: StyleCardProps) {
  return (
    <StyleFrame
      style={style}
      media={
        <>
          <StylePreviewButton style={style} />
          <span className="badge library-badge">{style.type === "system" ? "预设" : "自定义"}</span>
        </>
      }
    >
      {style.editable && (
        <>
          <button type="button" className="btn btn-outline btn-sm" onClick={() => onEdit(style)}>
            编辑
          </button>
          <DeleteButton onDelete={() => onDelete(style)} />
        </>
      )}
    </StyleFrame>
  );
}
