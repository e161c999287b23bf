import type { ShotOrder, ShotOut } from "../../../ipc/commands";
import { groupShotsByAct, videoShotHeading } from "./shotGroups";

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

// The shots as the list shows them, each with the name its card carries.
function shownOrder(video: boolean, shots: readonly ShotOut[]): { shot: ShotOut; section: number; name: string }[] {
  if (!video) return shots.map((shot) => ({ shot, section: 0, name: `分镜 ${shot.index + 1}` }));
  return groupShotsByAct(shots).flatMap((section, at) =>
    section.shots.map((shot, position) => ({
      shot,
      section: at,
      name: videoShotHeading(section.seq, position + 1, shot.index),
    })),
  );
}

export function shotName(video: boolean, shots: readonly ShotOut[], shotId: string): string | null {
  return shownOrder(video, shots).find((entry) => entry.shot.id === shotId)?.name ?? null;
}

// Where a key moves a shot one place up (-1) or down (1) as the list shows it: past the next shot
// of its act, or at the edge of its act to the near end of the neighbouring one.
export function keyTarget(video: boolean, shots: readonly ShotOut[], shotId: string, by: -1 | 1): DropTarget | null {
  const order = shownOrder(video, shots);
  const at = order.findIndex((entry) => entry.shot.id === shotId);
  const neighbour = at < 0 ? undefined : order[at + by];
  if (!neighbour) return null;
  const sameSection = neighbour.section === order[at].section;
  return { shotId: neighbour.shot.id, after: sameSection === by > 0 };
}
