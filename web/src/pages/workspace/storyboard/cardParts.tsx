import type { DragEvent, KeyboardEvent, MouseEvent } from "react";
import { GripIcon } from "../../../features/icons";
import { TrashIcon } from "../../../shell/icons";

export interface HandleProps {
  "data-shot-handle": string;
  "aria-keyshortcuts": string;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  onClick: (event: MouseEvent<HTMLElement>) => void;
  draggable: boolean;
  onDragStart: (event: DragEvent<HTMLElement>) => void;
  onDragEnd: () => void;
}

export function DragHandle({ label, handle }: { label: string; handle: HandleProps }) {
  return (
    <button type="button" className="drag-handle" aria-label={label} title={label} {...handle}>
      <GripIcon />
    </button>
  );
}

export function DeleteShotButton({ label, onDelete }: { label: string; onDelete: () => void }) {
  return (
    <button type="button" className="icon-btn shot-delete" aria-label={label} title={label} onClick={onDelete}>
      <TrashIcon />
    </button>
  );
}

export function SaveFooter({ saving, saved }: { saving: boolean; saved: boolean }) {
  return (
    <p className="shot-footer" aria-live="polite">
      {saving ? "保存中…" : saved ? "已保存" : ""}
    </p>
  );
}
