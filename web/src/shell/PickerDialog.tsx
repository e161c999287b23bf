import type { ReactNode, RefObject } from "react";
import { CloseIcon } from "./icons";
import { ModalDialog } from "./ModalDialog";

interface PickerDialogProps {
  title: string;
  saving?: boolean;
  onClose: () => void;
  initialFocus?: RefObject<HTMLElement>;
  children: ReactNode;
}

export function PickerDialog({ title, saving = false, onClose, initialFocus, children }: PickerDialogProps) {
  const requestClose = () => {
    if (!saving) onClose();
  };

  return (
    <ModalDialog
      layerClassName="picker-dialog"
      className="picker-dialog-panel"
      onClose={requestClose}
      initialFocus={initialFocus}
      title={(titleId) => (
        <header className="picker-dialog-header">
          <h2 id={titleId} className="modal-title">
            {title}
          </h2>
          <button type="button" className="icon-btn" aria-label="关闭" disabled={saving} onClick={requestClose}>
            <CloseIcon />
          </button>
        </header>
      )}
    >
      <div className="picker-dialog-body">{children}</div>
    </ModalDialog>
  );
}
