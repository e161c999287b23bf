import type { ReactElement } from "react";
import type { RewriteTarget } from "../rewrite/actRewrite";

export interface VideoSegmentsTabProps {
  projectId: string;
  onRewriteAct: (target: RewriteTarget) => void;
  rewriteBusy: boolean;
}

// The video segments of a video project; their generation comes with its own change.
export const VideoSegmentsTab: (props: VideoSegmentsTabProps) => ReactElement = () => <p className="ws-empty">视频分段即将开放。</p>;
