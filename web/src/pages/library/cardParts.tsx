import { useState } from "react";
import { ImagePreview } from "../../features/ImagePreview";

// A card's image, opening a full preview when clicked; nothing when the card has no image yet.
export function PreviewButton({ url, alt, label }: { url: string | null; alt: string; label: string }) {
  const [open, setOpen] = useState(false);
  if (!url) return null;
  return (
    <>
      <button type="button" className="library-media-button" aria-label={label} onClick={() => setOpen(true)}>
        <img className="library-media-image" src={url} alt={alt} />
      </button>
      {open && (
        <ImagePreview images={[{ url, alt }]} index={0} onIndex={() => undefined} onClose={() => setOpen(false)} />
      )}
    </>
  );
}

export function DeleteButton({ onDelete }: { onDelete: () => void }) {
  return (
    <button type="button" className="btn btn-ghost btn-sm library-delete" onClick={onDelete}>
      删除
    </button>
  );
}

// Runs one card action at a time; the others wait for it.
export function useBusy() {
  const [busy, setBusy] = useState<"save" | "regenerate" | null>(null);
  const run = (which: "save" | "regenerate", action: () => Promise<void>) => async () => {
    if (busy) return;
    setBusy(which);
    try {
      await action();
    } finally {
      setBusy(null);
    }
  };
  return { busy, run };
}
