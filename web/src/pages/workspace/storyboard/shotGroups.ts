import type { ShotOut } from "../../../ipc/commands";

export interface ShotSection {
  // The act's number from 1; 0 for a run of shots without act.
  seq: number;
  shots: ShotOut[];
}

export const LOOSE_SECTION_SIZE = 5;

// The acts of a video storyboard, by their first shot, then the shots without act in runs of five.
export function groupShotsByAct(shots: readonly ShotOut[]): ShotSection[] {
  const acts = new Map<number, ShotOut[]>();
  const loose: ShotOut[] = [];
  for (const shot of shots) {
    if (shot.act_index === null) {
      loose.push(shot);
      continue;
    }
    const act = acts.get(shot.act_index);
    if (act) act.push(shot);
    else acts.set(shot.act_index, [shot]);
  }
  const lowest = (act: ShotOut[]) => Math.min(...act.map((shot) => shot.index));
  const sections = [...acts.values()]
    .sort((a, b) => lowest(a) - lowest(b))
    .map((act, position) => ({ seq: position + 1, shots: act }));
  for (let start = 0; start < loose.length; start += LOOSE_SECTION_SIZE) {
    sections.push({ seq: 0, shots: loose.slice(start, start + LOOSE_SECTION_SIZE) });
  }
  return sections;
}

export function sectionHeading(seq: number): string {
  return seq > 0 ? `第 ${seq} 幕` : "未分幕镜头";
}

export function videoShotHeading(seq: number, position: number, index: number): string {
  return seq > 0 ? `第${seq}幕 第${position}镜` : `镜头 ${index + 1}`;
}
