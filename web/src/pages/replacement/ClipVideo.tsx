import { useEffect, useRef } from "react";
import type { ImportedClip } from "../../replacement/types";

// A clip's video at most 440 pixels high; a hidden view pauses its video.
export function ClipVideo({
  clip,
  src,
  label,
  hidden,
}: {
  clip: ImportedClip;
  src: string | null;
  label: string;
  hidden: boolean;
}) {
  const video = useRef<HTMLVideoElement>(null);
  useEffect(() => {
    if (hidden && video.current && !video.current.paused) video.current.pause();
  }, [hidden]);
  if (!src) return null;
  const ratio = clip.height > 0 ? clip.width / clip.height : 16 / 9;
  return (
    // The reference, its depth render and the results have no caption track to offer.
    // eslint-disable-next-line jsx-a11y/media-has-caption
    <video
      ref={video}
      className="repl-video"
      style={{ width: `min(100%, ${440 * ratio}px)`, aspectRatio: `${clip.width} / ${clip.height}` }}
      src={src}
      aria-label={label}
      controls
      playsInline
      preload="auto"
    />
  );
}
