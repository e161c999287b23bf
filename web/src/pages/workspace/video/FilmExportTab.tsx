import type { ReactElement } from "react";

// Joining and exporting the film of a video project; comes with the segment generation.
export const FilmExportTab: (props: { projectId: string }) => ReactElement = () => <p className="ws-empty">合并导出即将开放。</p>;
