import type { ProjectOut, ProjectType } from "../ipc/commands";

export type ProjectTab = "all" | ProjectType;

interface TabTexts {
  name: string;
  noun: string;
  description: string;
}

interface TypeTexts extends TabTexts {
  placeholder: string;
  unit: string | null;
  emptyScript: string;
  deleteMessage: string;
}

export const ALL_TEXTS: TabTexts = {
  name: "全部",
  noun: "项目",
  description: "查看已有项目，或新建项目开始创作。",
};

export const TYPE_TEXTS: Record<ProjectType, TypeTexts> = {
  image: {
    name: "图片创作",
    noun: "图片项目",
    description: "输入生图指令，可添加本地参考图。",
    placeholder: "如：夏日海报",
    unit: "张",
    emptyScript: "尚未填写生图指令",
    deleteMessage: "删除后无法恢复，确定删除该项目及其参考图和生成图片？",
  },
  comic: {
    name: "漫画创作",
    noun: "漫画项目",
    description: "将脚本拆成分镜，批量生成并导出漫画。",
    placeholder: "如：第一话 · 觉醒",
    unit: "幅",
    emptyScript: "（空脚本）",
    deleteMessage: "删除后无法恢复，确定删除该项目及其所有分镜？",
  },
  video: {
    name: "漫剧创作",
    noun: "漫剧项目",
    description: "将脚本拆成导演分镜，逐幕生成并合并导出。",
    placeholder: "如：第一集 · 觉醒",
    unit: "镜",
    emptyScript: "（空脚本）",
    deleteMessage: "删除后无法恢复，确定删除该项目及其所有分镜？",
  },
  replacement: {
    name: "视频换人",
    noun: "视频换人项目",
    description: "导入参考视频，框选人物并生成换人成片。",
    placeholder: "如：模特换装",
    unit: null,
    emptyScript: "尚未导入参考视频",
    deleteMessage: "删除后无法恢复，确定删除该项目及其本地素材和成片？",
  },
};

export const PROJECT_TYPES: readonly ProjectType[] = ["image", "comic", "video", "replacement"];
export const PROJECT_TABS: readonly ProjectTab[] = ["all", ...PROJECT_TYPES];

export function tabTexts(tab: ProjectTab): TabTexts {
  return tab === "all" ? ALL_TEXTS : TYPE_TEXTS[tab];
}

export function parseTab(value: string | null): ProjectTab {
  return PROJECT_TABS.find((tab) => tab === value) ?? "all";
}

// The core stores an unknown type as a comic; the page reads it the same way.
export function typeOf(project: ProjectOut): ProjectType {
  return PROJECT_TYPES.includes(project.type) ? project.type : "comic";
}

export function projectHref(project: ProjectOut): string {
  const id = encodeURIComponent(project.id);
  const type = typeOf(project);
  if (type === "image") return `/projects/image-creation?id=${id}`;
  if (type === "replacement") return `/projects/video-replacement?id=${id}`;
  return `/projects/workspace?id=${id}`;
}

export type StatusTone = "success" | "destructive" | "primary";

export function statusOf(status: string): { label: string; tone: StatusTone } {
  if (status === "completed") return { label: "已完成", tone: "success" };
  if (status === "failed") return { label: "生成失败", tone: "destructive" };
  if (status === "generating") return { label: "生成中", tone: "primary" };
  return { label: "草稿，尚未标记完成", tone: "primary" };
}
