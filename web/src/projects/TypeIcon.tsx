import type { SVGProps } from "react";
import { Icon } from "../shell/icons";
import type { ProjectType } from "../ipc/commands";

// One line drawing per project type, in the icon set's 24-unit grid.
export function TypeIcon({ type, ...props }: { type: ProjectType } & SVGProps<SVGSVGElement>) {
  return (
    <Icon {...props}>
      {type === "image" && (
        <>
          <rect x="3" y="4" width="18" height="16" rx="2" />
          <circle cx="9" cy="10" r="2" />
          <path d="m4 19 6-6 4 4 2-2 4 4" />
        </>
      )}
      {type === "comic" && (
        <>
          <rect x="3" y="3" width="8" height="8" rx="1" />
          <rect x="13" y="3" width="8" height="8" rx="1" />
          <rect x="3" y="13" width="18" height="8" rx="1" />
        </>
      )}
      {type === "video" && (
        <>
          <rect x="3" y="5" width="18" height="14" rx="2" />
          <path d="m10 9 5 3-5 3z" />
        </>
      )}
      {type === "replacement" && (
        <>
          <circle cx="8" cy="8" r="3" />
          <path d="M3 20c0-3 2-5 5-5s5 2 5 5" />
          <path d="M15 6h6l-2-2M21 12h-6l2 2" />
        </>
      )}
    </Icon>
  );
}
