import { useRef, useState } from "react";
import { errorText, toastError } from "../../../features/errorText";
import {
  generateShot,
  listShotImages,
  regenerateShot,
  selectShotImage,
  uploadShotImage,
  type ShotImageOut,
  type ShotOut,
} from "../../../ipc/commands";
import { useAlive } from "../../../shell/useAlive";
import { readFileBytes } from "./readFile";

type CardAction = "generate" | "regenerate" | "upload" | "history" | "select";

// A workbench card's pictures: drawn, uploaded or picked from its history, one action at a time.
export function useShotPictures(
  shot: ShotOut,
  onImage: (storageKey: string, imageCount: number) => void,
  refreshUser: () => Promise<void>,
) {
  const alive = useAlive();
  const [action, setAction] = useState<CardAction | null>(null);
  const [history, setHistory] = useState<ShotImageOut[] | null>(null);
  const [preview, setPreview] = useState<number | null>(null);
  // Taken before the state shows it, so a double click starts one action.
  const running = useRef(false);

  const run = async (which: CardAction, work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setAction(which);
    try {
      await work();
    } catch (error) {
      toastError(errorText(error, "操作失败"));
    } finally {
      running.current = false;
      if (alive.current) setAction(null);
    }
  };

  const draw = (which: "generate" | "regenerate") =>
    run(which, async () => {
      const image = await (which === "generate" ? generateShot : regenerateShot)(shot.id);
      onImage(image.storage_key, shot.image_count + 1);
      setHistory(null);
      refreshUser().catch(() => undefined);
    });

  const upload = (file: File) =>
    run("upload", async () => {
      const image = await uploadShotImage(shot.id, await readFileBytes(file), file.name);
      onImage(image.storage_key, shot.image_count + 1);
      setHistory(null);
    });

  const toggleHistory = () => {
    if (history) setHistory(null);
    else void run("history", async () => setHistory(await listShotImages(shot.id)));
  };

  const select = (image: ShotImageOut) =>
    run("select", async () => {
      await selectShotImage(shot.id, image.id);
      setHistory((shown) => shown && shown.map((other) => ({ ...other, is_selected: other.id === image.id })));
      onImage(image.storage_key, shot.image_count);
      setPreview(null);
    });

  return { action, history, preview, setPreview, draw, upload, toggleHistory, select };
}
