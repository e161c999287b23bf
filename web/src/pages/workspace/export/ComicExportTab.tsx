import { useState } from "react";
import { CheckIcon, FileArchiveIcon, RowsIcon, StaircaseIcon } from "../../../features/icons";
import { DownloadIcon, Spinner } from "../../../shell/icons";
import { EXPORT_TEMPLATES, type TemplateIcon, type TemplateKey } from "./exportTemplates";
import { useComicExport } from "./useComicExport";

const ICONS: Record<TemplateIcon, typeof RowsIcon> = {
  archive: FileArchiveIcon,
  rows: RowsIcon,
  staircase: StaircaseIcon,
};

export function ComicExportTab({ projectId }: { projectId: string }) {
  const [chosen, setChosen] = useState<TemplateKey>("zip");
  const { exporting, runExport } = useComicExport(projectId);

  return (
    <div className="export-tab">
      <section className="card export-card" aria-labelledby="export-title">
        <header className="export-head">
          <span className="export-head-icon">
            <CheckIcon />
          </span>
          <div>
            <h2 id="export-title" className="card-title">
              导出
            </h2>
            <p className="muted-line">
              <span className="chip is-found">免费 · 不限次数</span> ZIP / 条漫 / 阶梯均不消耗积分。
            </p>
          </div>
        </header>
        <p className="field-label" id="export-templates-label">
          选择导出模板
        </p>
        <div className="export-templates" role="radiogroup" aria-labelledby="export-templates-label">
          {EXPORT_TEMPLATES.map((template) => {
            const Icon = ICONS[template.icon];
            const selected = template.key === chosen;
            return (
              <button
                key={template.key}
                type="button"
                role="radio"
                aria-checked={selected}
                className={`export-template${selected ? " is-chosen" : ""}`}
                disabled={exporting}
                onClick={() => setChosen(template.key)}
              >
                <Icon className="export-template-icon" />
                <span className="export-template-name">{template.name}</span>
                <span className="export-template-text">{template.description}</span>
              </button>
            );
          })}
        </div>
        <div className="export-actions">
          <button type="button" className="btn btn-primary" disabled={exporting} onClick={() => void runExport(chosen)}>
            {exporting ? <Spinner /> : <DownloadIcon />}
            {exporting ? "导出中…" : "导出"}
          </button>
        </div>
        {exporting && (
          <div className="export-cover" role="status">
            <Spinner className="spinner-lg" />
            <p className="export-cover-title">正在导出…</p>
            <p className="muted-line">准备好后请选择保存文件夹</p>
          </div>
        )}
      </section>
    </div>
  );
}
