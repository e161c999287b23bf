import { useEffect, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from "react";
import type { ShotOrder, ShotOut } from "../../../ipc/commands";
import { dropsAfter, keyTarget, reorderBody, shotName, type DropTarget } from "./shotOrder";

interface ShotDragOptions {
  video: boolean;
  shots: readonly ShotOut[];
  // No drag starts while this holds (a reorder, a split, the rewrite or an add runs).
  startBlocked: boolean;
  // No drop is taken while this holds (a reorder, a split or the rewrite runs).
  dropBlocked: boolean;
  // Settles once the list shows the outcome.
  onReorder: (body: ShotOrder) => Promise<unknown>;
}

export interface DragView {
  dragging: boolean;
  isDragged: boolean;
  dropBefore: boolean;
  dropAfter: boolean;
  isTarget: boolean;
}

export function useShotDrag({ video, shots, startBlocked, dropBlocked, onReorder }: ShotDragOptions) {
  const [dragged, setDragged] = useState<string | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  // A shot moved by the keys, with the name it had: its handle gets the focus back once the list
  // is shown again, and the live region says where it went.
  const [keyMoved, setKeyMoved] = useState<{ shotId: string; from: string } | null>(null);
  const [announcement, setAnnouncement] = useState("");

  useEffect(() => {
    if (!keyMoved) return;
    const now = shotName(video, shots, keyMoved.shotId);
    if (now && now !== keyMoved.from) setAnnouncement(`已移到${now}`);
    document.querySelector<HTMLElement>(`[data-shot-handle="${keyMoved.shotId}"]`)?.focus();
    setKeyMoved(null);
  }, [keyMoved, shots, video]);

  const moveByKey = (shot: ShotOut, by: -1 | 1) => {
    if (startBlocked || dropBlocked) return;
    const to = keyTarget(video, shots, shot.id, by);
    const body = to && reorderBody(video, shots, shot.id, to);
    const from = shotName(video, shots, shot.id);
    if (!body || !from) return;
    void onReorder(body).then(() => setKeyMoved({ shotId: shot.id, from }));
  };

  const end = () => {
    setDragged(null);
    setTarget(null);
  };

  const targetAt = (shot: ShotOut, event: DragEvent<HTMLElement>): DropTarget => {
    if (!video) return { shotId: shot.id, after: false };
    const box = event.currentTarget.getBoundingClientRect();
    return { shotId: shot.id, after: dropsAfter(event.clientY, box.top, box.height) };
  };

  const handleProps = (shot: ShotOut) => ({
    "data-shot-handle": shot.id,
    "aria-keyshortcuts": "ArrowUp ArrowDown",
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
      event.preventDefault();
      moveByKey(shot, event.key === "ArrowUp" ? -1 : 1);
    },
    // Enter or Space on the handle: how to move it without a mouse.
    onClick: (event: MouseEvent<HTMLElement>) => {
      if (event.detail === 0) setAnnouncement("按上、下方向键移动镜头");
    },
    draggable: true,
    onDragStart: (event: DragEvent<HTMLElement>) => {
      if (startBlocked) {
        event.preventDefault();
        return;
      }
      event.dataTransfer.setData("text/plain", shot.id);
      event.dataTransfer.effectAllowed = "move";
      const card = event.currentTarget.closest(".shot-card");
      if (card) event.dataTransfer.setDragImage(card, 20, 20);
      setDragged(shot.id);
    },
    onDragEnd: end,
  });

  const dropProps = (shot: ShotOut) => ({
    onDragOver: (event: DragEvent<HTMLElement>) => {
      if (!dragged) return;
      if (dragged === shot.id) {
        event.dataTransfer.dropEffect = "none";
        if (target) setTarget(null);
        return;
      }
      event.preventDefault();
      event.dataTransfer.dropEffect = "move";
      const next = targetAt(shot, event);
      if (next.shotId !== target?.shotId || next.after !== target.after) setTarget(next);
    },
    onDrop: (event: DragEvent<HTMLElement>) => {
      event.preventDefault();
      const moved = dragged;
      const at = targetAt(shot, event);
      end();
      if (!moved || dropBlocked) return;
      const body = reorderBody(video, shots, moved, at);
      if (body) onReorder(body);
    },
  });

  const view = (shot: ShotOut): DragView => {
    const isTarget = target?.shotId === shot.id;
    return {
      dragging: dragged !== null,
      isDragged: dragged === shot.id,
      isTarget,
      dropBefore: video && isTarget && target?.after === false,
      dropAfter: video && isTarget && target?.after === true,
    };
  };

  return { handleProps, dropProps, view, announcement };
}

export type ShotDrag = ReturnType<typeof useShotDrag>;
