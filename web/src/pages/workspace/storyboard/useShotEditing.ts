import { useEffect, useRef, useState } from "react";
import { errorText, toastError } from "../../../features/errorText";
import { updateShot, type ShotOut, type ShotUpdate } from "../../../ipc/commands";
import { useSaveOnClose } from "../../../shell/saveOnClose";
import { useAlive } from "../../../shell/useAlive";
import { toggledIds } from "./shotEdits";

// The text of a card, saved when the user leaves a field or closes the window. A failed save keeps
// what was typed and stays due, so leaving the field again tries once more.
export function useShotText<T>(
  shotId: string,
  initial: T,
  bodyOf: (value: T) => ShotUpdate,
  onSaved: (answer: ShotOut) => void,
) {
  const alive = useAlive();
  const [value, setValue] = useState(initial);
  const [saving, setSaving] = useState(false);
  const [dirty, setDirty] = useState(false);
  const due = useRef(false);
  const latest = useRef(value);
  latest.current = value;
  const sending = useRef<Promise<unknown>>(Promise.resolve());

  // A record written elsewhere (a rewrite, a reload) shows, unless the card has unsaved typing.
  const record = JSON.stringify(initial);
  const seenRecord = useRef(record);
  useEffect(() => {
    if (record === seenRecord.current) return;
    seenRecord.current = record;
    if (!due.current) setValue(JSON.parse(record) as T);
  }, [record]);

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
      const request = updateShot(shotId, bodyOf(latest.current));
      sending.current = request.catch(() => undefined);
      const answer = await request;
      if (alive.current && !due.current) setDirty(false);
      onSaved(answer);
    } catch (error) {
      due.current = true;
      toastError(errorText(error, "保存失败"));
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  useSaveOnClose(() => Promise.allSettled([sending.current, save()]));

  return { value, setValue, change, save, saving, dirty };
}

// A character bound to or freed from a shot; the answer is the shot as stored.
export function useCharacterBinding(shot: ShotOut, onAnswer: (answer: ShotOut) => void) {
  const [binding, setBinding] = useState(false);

  const toggle = async (characterId: string) => {
    setBinding(true);
    try {
      onAnswer(await updateShot(shot.id, { character_ids: toggledIds(shot.character_ids, characterId) }));
    } catch (error) {
      toastError(errorText(error, "保存失败"));
    } finally {
      setBinding(false);
    }
  };

  return { binding, toggle };
}
