import type { ShotOrder, ShotOut } from "../../../ipc/commands";

export interface DropTarget {
  shotId: string;
  after: boolean;
}

// In the lower half of a card the dragged shot goes after it.
export function dropsAfter(pointerY: number, top: number, height: number): boolean {
  return pointerY >= top + height / 2;
}

// The ids with the dragged one taken out and put in where the target was: after a later card,
// before an earlier one.
export function comicOrder(ids: readonly string[], draggedId: string, targetId: string): string[] {
  const at = ids.indexOf(targetId);
  const order = ids.filter((id) => id !== draggedId);
  order.splice(at, 0, draggedId);
  return order;
}

// The body of the reorder a drop asks for, or null when there is nothing to move.
export function reorderBody(
  video: boolean,
  shots: readonly ShotOut[],
  draggedId: string,
  target: DropTarget,
): ShotOrder | null {
  if (draggedId === target.shotId) return null;
  const ids = shots.map((shot) => shot.id);
  if (!ids.includes(draggedId) || !ids.includes(target.shotId)) return null;
  if (video) return { placement: { shot_id: draggedId, target_shot_id: target.shotId, after: target.after } };
  return { shot_ids: comicOrder(ids, draggedId, target.shotId) };
}
