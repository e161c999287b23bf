import { useState } from "react";
import { assetUrl } from "../../ipc";
import type { CharacterOut, StyleOut } from "../../ipc/commands";
import { TrashIcon } from "../../features/icons";
import { ImagePreview } from "../../features/ImagePreview";
import { ReferenceImageInput } from "../../features/ReferenceImageInput";
import type { VoiceCatalog } from "../../features/voices";
import { RefreshIcon } from "../../shell/icons";
import { PersonFields, ProductFields } from "./CharacterFields";
import { useCharacterEditor } from "./useCharacterEditor";

interface CharacterEditorProps {
  character: CharacterOut;
  styles: readonly StyleOut[];
  catalog: VoiceCatalog;
  // With the record of a new generation, or without one when the list should be loaded again.
  onClose: (record?: CharacterOut) => void;
}

export function CharacterEditor({ character, styles, catalog, onClose }: CharacterEditorProps) {
  const characterId = character.id;
  const [previewAt, setPreviewAt] = useState<number | null>(null);
  const {
    product,
    productValues,
    setProductValues,
    personValues,
    setPersonValues,
    references,
    busy,
    sheets,
    loaded,
    changed,
    invalid,
    run,
    makePrimary,
    deleteSheet,
    setSources,
  } = useCharacterEditor(character, styles, onClose);

  const referenceSlot =
    references.state === "loaded" ? (
      <ReferenceImageInput
        clothing={!product}
        sources={references.sources}
        disabled={busy !== null}
        onChange={setSources}
      />
    ) : (
      <p className="field-help">
        {references.state === "failed"
          ? "参考图加载失败，请重新打开编辑。"
          : `正在加载${product ? "产品" : "服饰"}参考图…`}
      </p>
    );

  let hint = "生成新形象会先保存角色设置，完成后自动换为主图。";
  if (product)
    hint = changed
      ? "已调整产品参考图，请点击「生成新产品」。生成成功后会更新主图。"
      : "生成前会保存产品设置，成功后更新设定图。";

  const previews = (sheets ?? []).map((sheet) => ({ url: assetUrl(sheet.storage_key) ?? "", alt: character.name }));
  const count = sheets?.length ?? 0;

  return (
    <section className="card library-card library-editor" aria-label={`编辑${character.name}`}>
      <h3 className="card-title">{character.name}</h3>
      {product ? (
        <ProductFields
          idPrefix={`edit-${characterId}`}
          values={productValues}
          onChange={setProductValues}
          styles={styles}
          references={referenceSlot}
          disabled={busy !== null}
        />
      ) : (
        <PersonFields
          idPrefix={`edit-${characterId}`}
          values={personValues}
          onChange={setPersonValues}
          styles={styles}
          catalog={catalog}
          references={referenceSlot}
          disabled={busy !== null}
        />
      )}
      <div className="library-item-actions">
        <button
          type="button"
          className="btn btn-primary btn-sm"
          disabled={busy !== null || invalid || changed}
          onClick={() => void run(false)}
        >
          {busy === "save" ? "保存中…" : "保存"}
        </button>
        <button
          type="button"
          className="btn btn-outline btn-sm"
          disabled={busy !== null || invalid || !loaded}
          onClick={() => void run(true)}
        >
          <RefreshIcon className={busy === "generate" ? "is-spinning" : undefined} />
          {product ? "生成新产品" : "生成新形象"}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => onClose()}>
          取消
        </button>
      </div>
      <p className="field-help">{hint}</p>
      <h4 className="library-sheets-title">{product ? `已生成的设定图（${count}）` : `参考图（${count}）`}</h4>
      {sheets === null ? (
        <p className="field-help">加载中…</p>
      ) : sheets.length === 0 ? (
        <p className="field-help">
          {product ? "还没有设定图，点击「生成新产品」" : "还没有参考图，点击「生成新形象」"}
        </p>
      ) : (
        <ul className="library-sheets">
          {sheets.map((sheet, index) => (
            <li key={sheet.id} className={`library-sheet${sheet.is_primary ? " is-primary" : ""}`}>
              <button
                type="button"
                className="library-sheet-preview"
                aria-label="预览"
                onClick={() => setPreviewAt(index)}
              >
                {assetUrl(sheet.storage_key) && <img src={assetUrl(sheet.storage_key) ?? ""} alt="" />}
              </button>
              {sheet.is_primary && <span className="badge library-badge">主参考图</span>}
              <span className="library-sheet-label">{sheet.is_primary ? "当前主图" : "备选"}</span>
              <div className="library-sheet-actions">
                {!sheet.is_primary && (
                  <button type="button" className="btn btn-outline btn-sm" onClick={() => void makePrimary(sheet.id)}>
                    设为主图
                  </button>
                )}
                <button
                  type="button"
                  className="icon-btn"
                  aria-label="删除参考图"
                  title="删除参考图"
                  onClick={() => void deleteSheet(sheet.id)}
                >
                  <TrashIcon />
                </button>
              </div>
            </li>
          ))}
        </ul>
      )}
      {previewAt !== null && previews.length > 0 && (
        <ImagePreview
          images={previews}
          index={Math.min(previewAt, previews.length - 1)}
          onIndex={setPreviewAt}
          onClose={() => setPreviewAt(null)}
          selectLabel="设为主图"
          onSelect={(index) => {
            const sheet = sheets?.[index];
            setPreviewAt(null);
            if (sheet && !sheet.is_primary) void makePrimary(sheet.id);
          }}
        />
      )}
    </section>
  );
}
