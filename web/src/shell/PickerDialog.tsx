import { useEffect, useRef, type ReactNode } from "react";
import { CloseIcon } from "./icons";

interface PickerDialogProps {
  title: string;
  saving?: boolean;
  onClose: () => void;
  children: ReactNode;
}

function isOutside(dialog: HTMLElement, x: number, y: number): boolean {
  const box = dialog.getBoundingClientRect();
  return x < box.left || x > box.right || y < box.top || y > box.bottom;
}

export function PickerDialog({ title, saving = false, onClose, children }: PickerDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const downOutside = useRef(false);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return undefined;
    if (typeof dialog.showModal === "function") dialog.showModal();
    else dialog.setAttribute("open", "");
    return () => {
      if (typeof dialog.close === "function") dialog.close();
      else dialog.removeAttribute("open");
    };
  }, []);

  const requestClose = () => {
    if (!saving) onClose();
  };

  return (
    <dialog
      ref={ref}
      className="picker-dialog"
      aria-labelledby="picker-dialog-title"
      // The platform would close the dialog by itself; the owner decides instead.
      onCancel={(event) => event.preventDefault()}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        requestClose();
      }}
      onPointerDown={(event) => {
        downOutside.current = event.target === ref.current && isOutside(ref.current, event.clientX, event.clientY);
      }}
      onClick={(event) => {
        const dialog = ref.current;
        const endsOutside = dialog !== null && event.target === dialog && isOutside(dialog, event.clientX, event.clientY);
        if (downOutside.current && endsOutside) requestClose();
        downOutside.current = false;
      }}
    >
      <header className="picker-dialog-header">
        <h2 id="picker-dialog-title" className="modal-title">
          {title}
        </h2>
        <button type="button" className="icon-btn" aria-label="关闭" disabled={saving} onClick={requestClose}>
          <CloseIcon />
        </button>
      </header>
      <div className="picker-dialog-body">{children}</div>
    </dialog>
  );
}
