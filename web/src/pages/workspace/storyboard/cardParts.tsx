import { useRef, useState, type DragEvent } from "react";
import { GripIcon } from "../../../features/icons";
import { errorText, toastError } from "../../../features/errorText";
import type { ShotOut } from "../../../ipc/commands";
import { TrashIcon } from "../../../shell/icons";
import { useAlive } from "../../../shell/useAlive";

export interface HandleProps {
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

// The text of a card, saved when the user leaves a field. A failed save keeps what was typed and
// stays due, so leaving the field again tries once more.
export function useShotText<T>(initial: T, send: (value: T) => Promise<ShotOut>, onSaved: (answer: ShotOut) => void) {
  const alive = useAlive();
  const [value, setValue] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [dirty, setDirty] = useState(false);
  const due = useRef(false);
  const latest = useRef(value);
  latest.current = value;

  const change = (next: T) => {
    due.current = true;
    setDirty(true);
    setValue(next);
  };

  const save = async () => {
    if (!due.current) return;
    due.current = false;
    setSaving(true);
    try {
      const answer = await send(latest.current);
      if (alive.current && !due.current) setDirty(false);
      onSaved(answer);
    } catch (error) {
      due.current = true;
      toastError(errorText(error, "保存失败"));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  return { value, setValue, change, save, saving, dirty };
}
