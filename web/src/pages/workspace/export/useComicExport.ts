import { useRef, useState } from "react";
import { useAuth } from "../../../auth/AuthProvider";
import { toastError } from "../../../features/errorText";
import { ApiError, emitToast, isCancelled } from "../../../ipc";
import { exportComicStrip, exportZip, saveExportFile, type ExportOut } from "../../../ipc/commands";
import { useAlive } from "../../../shell/useAlive";
import { reportExport } from "./exportQuota";
import { EXPORT_BUILD_FAILED, EXPORT_SAVE_FAILED, type TemplateKey } from "./exportTemplates";

// The core's own words for a failure, else the export's sentence; a dropped call counts as failed.
function failureText(error: unknown, fallback: string): string {
  return error instanceof ApiError && !isCancelled(error) && error.message ? error.message : fallback;
}

// One comic export at a time: built by the core, counted, then saved where the user picks.
export function useComicExport(projectId: string) {
  const { refreshUser } = useAuth();
  const alive = useAlive();
  const [exporting, setExporting] = useState(false);
  const running = useRef(false);

  const finish = () => {
    running.current = false;
    if (alive.current) setExporting(false);
  };

  const runExport = async (key: TemplateKey) => {
    if (running.current) return;
    running.current = true;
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

  return { exporting, runExport };
}
