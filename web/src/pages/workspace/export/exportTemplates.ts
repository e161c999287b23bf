import type { StripMode } from "../../../ipc/commands";

export type TemplateKey = "zip" | StripMode;
export type TemplateIcon = "archive" | "rows" | "staircase";

export interface ExportTemplate {
  key: TemplateKey;
  name: string;
  description: string;
  icon: TemplateIcon;
}

export const EXPORT_TEMPLATES: readonly ExportTemplate[] = [
  { key: "zip", name: "ZIP 打包", description: "按分镜序号自动重命名（01、02…），逐张原图", icon: "archive" },
  { key: "strip", name: "单列条漫", description: "所有分镜纵向拼接成一张长图", icon: "rows" },
  { key: "staircase", name: "双列阶梯", description: "所有分镜分两列，右列下移半张形成错位阶梯", icon: "staircase" },
];

export type QuotaBody =
  { project_id: string; template: "zip" } | { project_id: string; template: "comic-strip"; mode: StripMode };

// What the billing service is told about an export; exports are free, it only counts them.
export function exportQuotaBody(projectId: string, key: TemplateKey): QuotaBody {
  if (key === "zip") return { project_id: projectId, template: "zip" };
  return { project_id: projectId, template: "comic-strip", mode: key };
}

export const EXPORT_BUILD_FAILED = "导出失败，请确认分镜已出图后重试。";
export const EXPORT_SAVE_FAILED = "写入文件失败，请稍后重试。";
