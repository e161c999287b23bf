import { invokeCmd } from "../invoke";

// A finished export parked in the account's export folder until it is saved.
export interface ExportOut {
  filename: string;
  temp_path: string;
}

export type StripMode = "strip" | "staircase";

export const exportZip = (projectId: string) => invokeCmd<ExportOut>("export_zip", { projectId });

export const exportComicStrip = (projectId: string, mode: StripMode) =>
  invokeCmd<ExportOut>("export_comic_strip", { projectId, mode });

// The saved file's path, or null when the user closed the folder picker.
export const saveExportFile = (exported: ExportOut) =>
  invokeCmd<string | null>("save_export_file", { filename: exported.filename, tempPath: exported.temp_path });
