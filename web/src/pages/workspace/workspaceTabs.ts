export type WorkspaceType = "comic" | "video";
export type TabKey = "storyboard" | "generate" | "video" | "export";
export type TabIcon = "notebook" | "sparkles" | "clapperboard" | "download";

export interface WorkspaceTab {
  key: TabKey;
  label: string;
  icon: TabIcon;
}

export const WORKSPACE_TABS: Record<WorkspaceType, readonly WorkspaceTab[]> = {
  comic: [
    { key: "storyboard", label: "脚本分镜", icon: "notebook" },
    { key: "generate", label: "生图工作台", icon: "sparkles" },
    { key: "export", label: "导出", icon: "download" },
  ],
  video: [
    { key: "storyboard", label: "脚本分镜", icon: "notebook" },
    { key: "video", label: "视频分段", icon: "clapperboard" },
    { key: "export", label: "合并导出", icon: "download" },
  ],
};

// What the frame does with the type get_project answered: image and replacement projects have
// pages of their own; every other type, a missing one and a failed lookup are comics.
export type FrameRoute = { redirect: string } | { type: string };

export function frameRoute(projectId: string, type: string | null | undefined): FrameRoute {
  const id = encodeURIComponent(projectId);
  if (type === "image") return { redirect: `/projects/image-creation?id=${id}` };
  if (type === "replacement") return { redirect: `/projects/video-replacement?id=${id}` };
  return { type: type || "comic" };
}

export function workspaceType(type: string): WorkspaceType {
  return type === "video" ? "video" : "comic";
}

export function shownTab(type: WorkspaceType, chosen: TabKey): TabKey {
  return WORKSPACE_TABS[type].some((tab) => tab.key === chosen) ? chosen : "storyboard";
}

export function backHref(type: WorkspaceType): string {
  return `/projects?tab=${type}`;
}
