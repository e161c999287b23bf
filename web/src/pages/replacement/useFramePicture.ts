import { useEffect, useRef, useState } from "react";
import { replacementFrame } from "../../ipc/commands";

// Waits this long after the last move of the slider before asking the core for a picture.
export const FRAME_DEBOUNCE_MS = 85;

interface Picture {
  frame: number;
  url: string;
}

// The picture of one frame of a clip; only the latest request may change it.
export function useFramePicture(clipId: string, frame: number) {
  const [picture, setPicture] = useState<Picture | null>(null);
  const [failedFrame, setFailedFrame] = useState<number | null>(null);
  const held = useRef<Picture | null>(null);

  useEffect(() => {
    let live = true;
    const timer = setTimeout(() => {
      replacementFrame(clipId, frame).then(
        (answer) => {
          if (!live) return;
          const bytes = new Uint8Array(answer);
          const next = { frame, url: URL.createObjectURL(new Blob([bytes], { type: "image/jpeg" })) };
          held.current = next;
          setPicture(next);
          setFailedFrame(null);
        },
        () => {
          if (live) setFailedFrame(frame);
        },
      );
    }, FRAME_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
      if (held.current) URL.revokeObjectURL(held.current.url);
      held.current = null;
    };
  }, [clipId, frame]);

  const shown = picture && picture.frame === frame && failedFrame !== frame ? picture.url : null;
  return { url: shown, failed: failedFrame === frame };
}
