import { useState } from "react";
import { AspectRatioPicker } from "../../features/AspectRatioPicker";
import { ImageIcon, SparklesIcon } from "../../features/icons";
import { ImagePreview } from "../../features/ImagePreview";
import { ReferenceImageInput } from "../../features/ReferenceImageInput";
import { assetUrl } from "../../ipc";
import type { ImageProjectOutput } from "../../ipc/commands";
import { DownloadIcon, Spinner } from "../../shell/icons";
import { PageLoader } from "../../shell/PageLoader";
import {
  emptyResultText,
  outputLabel,
  PROMPT_LIMIT_TEXT,
  promptTooLong,
  shownOutput,
  submitLabel,
} from "./imageDraftRules";
import { useImageProjectEditor } from "./useImageProjectEditor";

function ResultsCard({ editor }: { editor: ReturnType<typeof useImageProjectEditor> }) {
  const [previewId, setPreviewId] = useState<string | null>(null);
  const { outputs, chosenId, generating, busy, exporting } = editor;
  const output = shownOutput(outputs, chosenId);
  const previewIndex = outputs.findIndex((item) => item.id === previewId);
  const waiting = generating || busy;

  return (
    <section className="card image-results" aria-labelledby="image-results-title">
      <div className="card-head">
        <h2 id="image-results-title" className="card-title">
          生成结果
        </h2>
        {output && (
          <button
            type="button"
            className="btn btn-outline btn-sm"
            disabled={exporting}
            onClick={() => void editor.exportOutput(output)}
          >
            {exporting ? <Spinner /> : <DownloadIcon />}
            导出图片
          </button>
        )}
      </div>
      {output ? (
        <button type="button" className="image-result" aria-label="查看大图" onClick={() => setPreviewId(output.id)}>
          <img src={assetUrl(output.storage_key) ?? undefined} alt={output.prompt} />
        </button>
      ) : (
        <div className="image-result-empty">
          <span className="image-result-empty-icon">{waiting ? <Spinner /> : <ImageIcon />}</span>
          <p>{emptyResultText(generating, busy)}</p>
        </div>
      )}
      {outputs.length > 1 && (
        <div className="image-history" role="group" aria-label="生成历史">
          {outputs.map((item: ImageProjectOutput, position) => (
            <button
              key={item.id}
              type="button"
              className={`history-thumb${item.id === output?.id ? " is-selected" : ""}`}
              aria-label={outputLabel(outputs, position)}
              aria-pressed={item.id === output?.id}
              onClick={() => editor.setChosenId(item.id)}
            >
              <img src={assetUrl(item.storage_key) ?? undefined} alt="" />
            </button>
          ))}
        </div>
      )}
      {previewIndex >= 0 && (
        <ImagePreview
          images={outputs.map((item) => ({ url: assetUrl(item.storage_key) ?? "", alt: item.prompt }))}
          index={previewIndex}
          onIndex={(index) => setPreviewId(outputs[index].id)}
          onClose={() => setPreviewId(null)}
        />
      )}
    </section>
  );
}

export function ImageProjectEditor({ projectId }: { projectId: string }) {
  const editor = useImageProjectEditor(projectId);
  const { draft, references, generating, busy, savingReferences, saveError, generationError, loadError } = editor;

  if (loadError && !draft) {
    return (
      <section className="card image-load-error" role="alert">
        <p>{loadError}</p>
        <button type="button" className="btn btn-primary" onClick={editor.reload}>
          重试
        </button>
      </section>
    );
  }
  if (!draft) return <PageLoader />;

  const tooLong = promptTooLong(draft.prompt);
  const locked = generating || busy;
  const blocked = locked || savingReferences || !draft.name.trim() || !draft.prompt.trim() || tooLong;
  return (
    <div className="image-editor">
      <form
        className="card image-form"
        aria-label="图片项目"
        onSubmit={(event) => {
          event.preventDefault();
          void editor.generate();
        }}
      >
        <fieldset className="image-fields" disabled={locked}>
          <div className="field">
            <label className="field-label" htmlFor="image-project-name">
              项目名称
            </label>
            <input
              id="image-project-name"
              className="input"
              required
              value={draft.name}
              onChange={(e) => editor.edit({ name: e.target.value })}
            />
          </div>
          <div className="field">
            <label className="field-label" htmlFor="image-project-prompt">
              生图指令
            </label>
            <textarea
              id="image-project-prompt"
              className={`input textarea image-prompt${tooLong ? " is-invalid" : ""}`}
              required
              rows={6}
              placeholder="描述画面主体、场景、构图和风格"
              aria-invalid={tooLong}
              value={draft.prompt}
              onChange={(e) => editor.edit({ prompt: e.target.value })}
            />
            {tooLong && (
              <p className="field-error" role="alert">
                {PROMPT_LIMIT_TEXT}
              </p>
            )}
          </div>
          <ReferenceImageInput
            standalone
            sources={references?.sources ?? []}
            disabled={locked || savingReferences || !references}
            onChange={(sources) => void editor.changeReferences(sources)}
          />
          <div className="field">
            <span className="field-label" id="image-project-ratio">
              图片比例
            </span>
            <AspectRatioPicker
              value={draft.aspect_ratio}
              onChange={(ratio) => editor.edit({ aspect_ratio: ratio })}
              labelledBy="image-project-ratio"
            />
          </div>
          <button type="submit" className="btn btn-primary image-submit" disabled={blocked}>
            {locked ? <Spinner /> : <SparklesIcon />}
            {submitLabel(generating, busy)}
          </button>
        </fieldset>
        {savingReferences && <p className="muted-line">正在保存参考图…</p>}
        {saveError && (
          <p className="field-error" role="alert">
            {saveError}
          </p>
        )}
        {generationError && generationError !== saveError && (
          <p className="field-error" role="alert">
            {generationError}
          </p>
        )}
      </form>
      <ResultsCard editor={editor} />
    </div>
  );
}
