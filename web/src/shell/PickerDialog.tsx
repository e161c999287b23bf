import { useEffect, useRef, type ReactNode } from "react";
import { CloseIcon } from "./icons";

interface PickerDialogProps {
  title: string;
  saving?: boolean;
  onClose: () => void;
  children: ReactNode;
}

export function PickerDialog({ title, saving = false, onClose, children }: PickerDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);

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
    >
      {/* The dialog spans the window with the panel on top of this layer: a click that begins
          and ends beside the panel lands here, a drag from or onto the panel does not. */}
      <div className="picker-dialog-backdrop" role="presentation" onClick={requestClose} />
      <div className="picker-dialog-panel">
        <header className="picker-dialog-header">
          <h2 id="picker-dialog-title" className="modal-title">
            {title}
          </h2>
          <button type="button" className="icon-btn" aria-label="关闭" disabled={saving} onClick={requestClose}>
            <CloseIcon />
          </button>
        </header>
        <div className="picker-dialog-body">{children}</div>
      </div>
    </dialog>
  );
}
