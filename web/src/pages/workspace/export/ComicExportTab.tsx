import { useRef, useState } from "react";
import { useAuth } from "../../../auth/AuthProvider";
import { toastError } from "../../../features/errorText";
import { CheckIcon, FileArchiveIcon, RowsIcon, StaircaseIcon } from "../../../features/icons";
import { ApiError, emitToast, isCancelled } from "../../../ipc";
import { exportComicStrip, exportZip, saveExportFile, type ExportOut } from "../../../ipc/commands";
import { DownloadIcon, Spinner } from "../../../shell/icons";
import { useAlive } from "../../../shell/useAlive";
import { reportExport } from "./exportQuota";
import {
  EXPORT_BUILD_FAILED,
  EXPORT_SAVE_FAILED,
  EXPORT_TEMPLATES,
  type TemplateIcon,
  type TemplateKey,
} from "./exportTemplates";

const ICONS: Record<TemplateIcon, typeof RowsIcon> = { archive: FileArchiveIcon, rows: RowsIcon, staircase: StaircaseIcon };

// The core's own words for a failure, else the export's sentence; a dropped call counts as failed.
function failureText(error: unknown, fallback: string): string {
  return error instanceof ApiError && !isCancelled(error) && error.message ? error.message : fallback;
}

export function ComicExportTab({ projectId }: { projectId: string }) {
  const { refreshUser } = useAuth();
  const alive = useAlive();
  const [chosen, setChosen] = useState<TemplateKey>("zip");
  const [exporting, setExporting] = useState(false);
  const running = useRef(false);

  const finish = () => {
    running.current = false;
    if (alive.current) setExporting(false);
  };

  const runExport = async () => {
    if (running.current) return;
    running.current = true;
    const key = chosen;
    setExporting(true);
    let exported: ExportOut;
    try {
      exported = key === "zip" ? await exportZip(projectId) : await exportComicStrip(projectId, key);
    } catch (error) {
      toastError(failureText(error, EXPORT_BUILD_FAILED));
      finish();
      return;
    }
    try {
      await reportExport(projectId, key);
      const path = await saveExportFile(exported);
      if (path) emitToast({ type: "success", message: `已导出到：${path}` });
    } catch (error) {
      toastError(failureText(error, EXPORT_SAVE_FAILED));
    } finally {
      refreshUser().catch(() => undefined);
      finish();
    }
  };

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
          <button type="button" className="btn btn-primary" disabled={exporting} onClick={() => void runExport()}>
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
