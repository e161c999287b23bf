export type RatioProjectType = "comic" | "video";

export const COMIC_ASPECT_RATIOS = ["21:9", "16:9", "3:2", "4:3", "1:1", "3:4", "2:3", "9:16"] as const;
export const VIDEO_ASPECT_RATIOS = ["21:9", "16:9", "4:3", "1:1", "3:4", "9:16"] as const;

export function aspectRatiosFor(projectType: RatioProjectType): readonly string[] {
  return projectType === "video" ? VIDEO_ASPECT_RATIOS : COMIC_ASPECT_RATIOS;
}

const FRAME_BOX_PX = 28;
const FRAME_MIN_PX = 4;

// The little frame drawn for a ratio inside its square: the long side fills the box.
export function ratioFrame(ratio: string): { width: number; height: number } {
  const [w, h] = ratio.split(":").map(Number);
  const r = w && h ? w / h : 1;
  if (r >= 1) return { width: FRAME_BOX_PX, height: Math.max(FRAME_MIN_PX, Math.round(FRAME_BOX_PX / r)) };
  return { width: Math.max(FRAME_MIN_PX, Math.round(FRAME_BOX_PX * r)), height: FRAME_BOX_PX };
}
