import type { StyleOut } from "../../ipc/commands";
import { RefreshIcon } from "../../shell/icons";
import { LabeledField } from "../library/LabeledField";
import { StylePreviewButton } from "./StyleCards";
import { useStyleEditor } from "./useStyleEditor";

export function StyleEditor({ style, onClose }: { style: StyleOut; onClose: () => void }) {
  const { name, setName, prompt, setPrompt, busy, run } = useStyleEditor(style, onClose);

  return (
    <section className="card library-card library-item library-editor" aria-label={`编辑${style.name}`}>
      <div className="library-media">
        <StylePreviewButton style={style} />
      </div>
      <LabeledField id={`style-name-${style.id}`} label="名称">
        <input
          id={`style-name-${style.id}`}
          className="input"
          value={name}
          disabled={busy !== null}
          onChange={(e) => setName(e.target.value)}
        />
      </LabeledField>
      <LabeledField id={`style-prompt-${style.id}`} label="提示词">
        <textarea
          id={`style-prompt-${style.id}`}
          className="input textarea"
          rows={4}
          value={prompt}
          disabled={busy !== null}
          onChange={(e) => setPrompt(e.target.value)}
        />
      </LabeledField>
      <p className="field-help">重生预览会先保存修改，生成完成后直接换图。</p>
      <div className="library-item-actions">
        <button
          type="button"
          className="btn btn-primary btn-sm"
          disabled={busy !== null}
          onClick={() => void run(false)}
        >
          {busy === "save" ? "保存中…" : "保存"}
        </button>
        <button
          type="button"
          className="btn btn-outline btn-sm"
          disabled={busy !== null}
          onClick={() => void run(true)}
        >
          <RefreshIcon className={busy === "regenerate" ? "is-spinning" : undefined} />
          重生预览
        </button>
        <button type="button" className="btn btn-ghost btn-sm" onClick={onClose}>
          取消
        </button>
      </div>
    </section>
  );
}
