import { useState, type DragEvent } from "react";
import type { ShotOrder, ShotOut } from "../../../ipc/commands";
import { dropsAfter, reorderBody, type DropTarget } from "./shotOrder";

interface ShotDragOptions {
  video: boolean;
  shots: readonly ShotOut[];
  // No drag starts while this holds (a reorder, a split, the rewrite or an add runs).
  startBlocked: boolean;
  // No drop is taken while this holds (a reorder, a split or the rewrite runs).
  dropBlocked: boolean;
  onReorder: (body: ShotOrder) => void;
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

  return { handleProps, dropProps, view };
}

export type ShotDrag = ReturnType<typeof useShotDrag>;
