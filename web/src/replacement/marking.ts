import { MAX_PERSON_IMAGES, MAX_SHOT_MARKS, MIN_BOX_SIZE, VIDEO_FPS } from "./constants";
import { markPerson, markTrack, tracksOf } from "./roles";
import type { Box, Mark, Shot } from "./types";

// Above this overlap a new box continues the figure of an earlier one.
export const TRACK_MATCH_IOU = 0.35;

export interface Point {
  x: number;
  y: number;
}

export function frameTime(frame: number): string {
  return `${(frame / VIDEO_FPS).toFixed(1)} 秒`;
}

export function sortMarks(marks: Mark[]): Mark[] {
  return [...marks].sort((a, b) => a.frame - b.frame || markTrack(a) - markTrack(b));
}

export function shotIndexAt(shots: Shot[], frame: number): number {
  const index = shots.findIndex((shot) => shot.end > frame);
  return index === -1 ? shots.length - 1 : index;
}

export function shotStart(shots: Shot[], index: number): number {
  return index > 0 ? shots[index - 1].end : 0;
}

export function marksOnFrame(shot: Shot, frame: number): Mark[] {
  return shot.marks.filter((mark) => mark.frame === frame);
}

export function markedFrames(shot: Shot): number[] {
  return [...new Set(shot.marks.map((mark) => mark.frame))].sort((a, b) => a - b);
}

const clamp = (value: number) => Math.min(1, Math.max(0, value));

export function clampPoint(point: Point): Point {
  return { x: clamp(point.x), y: clamp(point.y) };
}

export function boxBetween(a: Point, b: Point): Box {
  return [Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y)];
}

export function intersectionOverUnion(a: Box, b: Box): number {
  const width = Math.max(0, Math.min(a[2], b[2]) - Math.max(a[0], b[0]));
  const height = Math.max(0, Math.min(a[3], b[3]) - Math.max(a[1], b[1]));
  const overlap = width * height;
  const area = (box: Box) => (box[2] - box[0]) * (box[3] - box[1]);
  const union = area(a) + area(b) - overlap;
  return union > 0 ? overlap / union : 0;
}

// A full shot still takes a box on a frame that has one, since that box may be replaced.
export function canStartBox(shot: Shot, frame: number): boolean {
  return shot.marks.length < MAX_SHOT_MARKS || marksOnFrame(shot, frame).length > 0;
}

function nearestMark(marks: Mark[], frame: number): Mark {
  return marks.reduce((best, mark) => (Math.abs(mark.frame - frame) < Math.abs(best.frame - frame) ? mark : best));
}

function matchingMark(shot: Shot, frame: number, box: Box): Mark | null {
  const references = [...tracksOf(shot).values()].map((marks) => nearestMark(marks, frame));
  let best: Mark | null = null;
  let bestOverlap = TRACK_MATCH_IOU;
  for (const mark of references) {
    const overlap = intersectionOverUnion(mark.box, box);
    if (overlap > bestOverlap) {
      best = mark;
      bestOverlap = overlap;
    }
  }
  if (!best && references.length === 1 && marksOnFrame(shot, frame).length === 0) return references[0];
  return best;
}

function freeTrack(used: Iterable<number>): number | null {
  const taken = new Set(used);
  for (let track = 1; track <= MAX_PERSON_IMAGES; track += 1) if (!taken.has(track)) return track;
  return null;
}

// The shot with a newly drawn box, or null when the box is not kept.
export function addBox(shot: Shot, frame: number, box: Box): Shot | null {
  if (box[2] - box[0] < MIN_BOX_SIZE || box[3] - box[1] < MIN_BOX_SIZE) return null;
  const match = matchingMark(shot, frame, box);
  const track = match ? markTrack(match) : freeTrack(tracksOf(shot).keys());
  if (track === null) return null;
  const mark: Mark = {
    frame,
    box,
    track,
    person: match ? markPerson(match) : 1,
    automatic: match ? (match.automatic ?? false) : true,
  };
  const replaces = (other: Mark) => other.frame === frame && markTrack(other) === track;
  if (!shot.marks.some(replaces) && shot.marks.length >= MAX_SHOT_MARKS) return null;
  return { ...shot, marks: sortMarks([...shot.marks.filter((other) => !replaces(other)), mark]) };
}

export function removeMark(shot: Shot, frame: number, track: number): Shot {
  return { ...shot, marks: shot.marks.filter((mark) => !(mark.frame === frame && markTrack(mark) === track)) };
}

export function clearFrame(shot: Shot, frame: number): Shot {
  return { ...shot, marks: shot.marks.filter((mark) => mark.frame !== frame) };
}

export function canSplit(shots: Shot[], frame: number): boolean {
  return frame > shotStart(shots, shotIndexAt(shots, frame));
}

export function splitShot(shots: Shot[], frame: number): Shot[] {
  if (!canSplit(shots, frame)) return shots;
  const index = shotIndexAt(shots, frame);
  const shot = shots[index];
  const before = { end: frame, marks: shot.marks.filter((mark) => mark.frame < frame) };
  const after = { end: shot.end, marks: shot.marks.filter((mark) => mark.frame >= frame) };
  return [...shots.slice(0, index), before, after, ...shots.slice(index + 1)];
}

// New track numbers for the current shot's tracks so that each continues the previous shot's
// track of the same number and person; null when five numbers are not enough.
function mergedTrackNumbers(previous: Shot, current: Shot): Map<number, number> | null {
  const people = new Map<number, number>();
  for (const [track, marks] of tracksOf(previous)) people.set(track, markPerson(marks[marks.length - 1]));
  const given = new Set<number>();
  const numbers = new Map<number, number>();
  for (const [track, marks] of tracksOf(current)) {
    const person = markPerson(marks[marks.length - 1]);
    const usedByOther = people.has(track) && people.get(track) !== person;
    const number = given.has(track) || usedByOther ? freeTrack(people.keys()) : track;
    if (number === null) return null;
    given.add(number);
    people.set(number, person);
    numbers.set(track, number);
  }
  return numbers;
}

export function canMerge(shots: Shot[], index: number): boolean {
  if (index < 1 || index >= shots.length) return false;
  const [previous, current] = [shots[index - 1], shots[index]];
  return (
    previous.marks.length + current.marks.length <= MAX_SHOT_MARKS && mergedTrackNumbers(previous, current) !== null
  );
}

export function mergeWithPrevious(shots: Shot[], index: number): Shot[] {
  if (!canMerge(shots, index)) return shots;
  const [previous, current] = [shots[index - 1], shots[index]];
  const numbers = mergedTrackNumbers(previous, current) ?? new Map<number, number>();
  const moved = current.marks.map((mark) => ({ ...mark, track: numbers.get(markTrack(mark)) ?? markTrack(mark) }));
  const merged = { end: current.end, marks: sortMarks([...previous.marks, ...moved]) };
  return [...shots.slice(0, index - 1), merged, ...shots.slice(index + 1)];
}

export function replaceShot(shots: Shot[], index: number, shot: Shot): Shot[] {
  return shots.map((other, i) => (i === index ? shot : other));
}

export function markedShotCount(shots: Shot[]): number {
  return shots.filter((shot) => shot.marks.length > 0).length;
}
