import type { ReactNode } from "react";
import { assetUrl, generationErrorMessage, INSUFFICIENT_BALANCE_MESSAGE, isInsufficientBalanceError } from "../../ipc";
import { ImageOffIcon, PersonIcon } from "../../features/icons";
import { voiceSelection, type VoiceCatalog } from "../../features/voices";
import type { CharacterOut } from "../../ipc/commands";
import { Spinner } from "../../shell/icons";
import { DeleteButton, PreviewButton, useBusy } from "../library/cardParts";
import { kindOf } from "./characterRecords";

export interface CardActions {
  onSave: (character: CharacterOut) => Promise<void>;
  onRegenerate: (character: CharacterOut) => Promise<void>;
  onEdit: (character: CharacterOut) => void;
  onDelete: (character: CharacterOut) => void;
}

interface CardProps extends CardActions {
  character: CharacterOut;
  catalog: VoiceCatalog;
}

function SecondLine({ character, catalog }: { character: CharacterOut; catalog: VoiceCatalog }) {
  if (kindOf(character) === "product") {
    return character.product_size ? <p className="library-card-line">尺寸参考 · {character.product_size}</p> : null;
  }
  const selection = voiceSelection(catalog.voices, character.voice_id);
  const tone = selection.invalid ? " is-invalid" : selection.selected ? " is-found" : "";
  return (
    <p className="library-card-line">
      参考音色 <span className={`chip${tone}`}>{selection.status}</span>
    </p>
  );
}

function SheetPreviewButton({ character }: { character: CharacterOut }) {
  return <PreviewButton url={assetUrl(character.primary_image?.storage_key)} alt={character.name} label="预览形象图" />;
}

function DimmedSheet({ character }: { character: CharacterOut }) {
  const url = assetUrl(character.primary_image?.storage_key);
  return url ? <img className="library-media-image is-dimmed" src={url} alt="" /> : null;
}

interface CardFrameProps {
  character: CharacterOut;
  catalog: VoiceCatalog;
  media: ReactNode;
  children: ReactNode;
  // In place of the appearance: the saved card shows its sheet count instead.
  extra?: ReactNode;
  notice?: string | null;
}

function CardFrame({ character, catalog, media, children, extra, notice }: CardFrameProps) {
  return (
    <article className="card library-card library-item" aria-label={character.name}>
      <div className="library-media">{media}</div>
      <h3 className="library-item-name">{character.name}</h3>
      {extra ?? (character.appearance && <p className="library-item-text">{character.appearance}</p>)}
      <SecondLine character={character} catalog={catalog} />
      {notice && <p className="library-item-error">{notice}</p>}
      <div className="library-item-actions">{children}</div>
    </article>
  );
}

export function GeneratingCharacterCard({ character, catalog, onDelete }: CardProps) {
  return (
    <CardFrame
      character={character}
      catalog={catalog}
      media={
        <>
          <DimmedSheet character={character} />
          <span className="library-media-overlay" role="status">
            <Spinner className="spinner-lg" />
            生成中…
          </span>
        </>
      }
    >
      {kindOf(character) === "person" && <DeleteButton onDelete={() => onDelete(character)} />}
    </CardFrame>
  );
}

export function PendingCharacterCard(props: CardProps) {
  const { character, catalog, onSave, onRegenerate, onEdit, onDelete } = props;
  const { busy, run } = useBusy();
  return (
    <CardFrame
      character={character}
      catalog={catalog}
      media={
        <>
          <SheetPreviewButton character={character} />
          <span className="badge library-badge">待保存</span>
        </>
      }
    >
      <button
        type="button"
        className="btn btn-primary btn-sm"
        disabled={busy !== null}
        onClick={run("save", () => onSave(character))}
      >
        {busy === "save" ? "保存中…" : "保存"}
      </button>
      <button
        type="button"
        className="btn btn-outline btn-sm"
        disabled={busy !== null}
        onClick={run("regenerate", () => onRegenerate(character))}
      >
        重新生成
      </button>
      <button
        type="button"
        className="btn btn-outline btn-sm"
        disabled={busy === "save"}
        onClick={() => onEdit(character)}
      >
        编辑
      </button>
      <DeleteButton onDelete={() => onDelete(character)} />
    </CardFrame>
  );
}

export function FailedCharacterCard(props: CardProps) {
  const { character, catalog, onRegenerate, onEdit, onDelete } = props;
  const { busy, run } = useBusy();
  return (
    <CardFrame
      character={character}
      catalog={catalog}
      media={
        <>
          <DimmedSheet character={character} />
          <span className="library-media-overlay is-failed">
            <ImageOffIcon />
            {generationErrorMessage(character.error || "生成失败")}
          </span>
        </>
      }
    >
      <button
        type="button"
        className="btn btn-primary btn-sm"
        disabled={busy !== null}
        onClick={run("regenerate", () => onRegenerate(character))}
      >
        重新生成
      </button>
      <button type="button" className="btn btn-outline btn-sm" onClick={() => onEdit(character)}>
        编辑参考图
      </button>
      <DeleteButton onDelete={() => onDelete(character)} />
    </CardFrame>
  );
}

function updateFailure(character: CharacterOut): string | null {
  const error = character.error;
  if (!error) return null;
  if (isInsufficientBalanceError(error)) return INSUFFICIENT_BALANCE_MESSAGE;
  return character.primary_image ? "更新失败，已保留原设定图。" : `更新失败。${error}`;
}

export function CharacterCard({ character, catalog, onEdit, onDelete }: CardProps) {
  const product = kindOf(character) === "product";
  const hasSheet = assetUrl(character.primary_image?.storage_key) !== null;
  return (
    <CardFrame
      character={character}
      catalog={catalog}
      media={
        hasSheet ? (
          <SheetPreviewButton character={character} />
        ) : (
          <span className="library-media-overlay is-empty">
            <PersonIcon />
            未生成
          </span>
        )
      }
      notice={updateFailure(character)}
      extra={
        <p className="library-card-line">
          {character.image_count} 张{product ? "设定图" : "参考图"}
          {character.style_name ? ` · ${character.style_name}` : ""}
        </p>
      }
    >
      <button type="button" className="btn btn-outline btn-sm" onClick={() => onEdit(character)}>
        编辑
      </button>
      <DeleteButton onDelete={() => onDelete(character)} />
    </CardFrame>
  );
}
