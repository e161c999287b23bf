import { cloudFetch } from "../../../ipc";
import { exportQuotaBody, type TemplateKey } from "./exportTemplates";

// Long enough for the service to answer, short enough that a stalled call does not hold the
// export back: its answer is not needed for anything.
export const QUOTA_CALL_LIMIT_MS = 5000;

export async function reportExport(projectId: string, key: TemplateKey): Promise<void> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), QUOTA_CALL_LIMIT_MS);
  try {
    await cloudFetch("/billing/export-quota/consume", {
      method: "POST",
      body: JSON.stringify(exportQuotaBody(projectId, key)),
      signal: abort.signal,
    });
  } catch {
    // Exports are free; a lost count never stops one.
  } finally {
    clearTimeout(timer);
  }
}
