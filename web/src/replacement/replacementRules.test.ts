import { describe, expect, it } from "vitest";
import { initialDraft } from "./draft";
import {
  addBox,
  canMerge,
  canSplit,
  canStartBox,
  intersectionOverUnion,
  mergeWithPrevious,
  splitShot,
} from "./marking";
import { assignReplacementRoles, markTrack, shotsWithoutPerson } from "./roles";
import { generationPrice, isLongClip, planReplacementSegments, price, replacementSegmentDuration } from "./segments";
import type { Box, Mark, Shot } from "./types";

const box = (left: number, top: number, right: number, bottom: number): Box => [left, top, right, bottom];
const mark = (frame: number, fields: Partial<Mark> = {}): Mark => ({ frame, box: box(0.1, 0.1, 0.3, 0.5), ...fields });
const shot = (end: number, marks: Mark[] = []): Shot => ({ end, marks });
const people = (shots: Shot[]) => shots.map((s) => s.marks.map((m) => [m.track, m.person, m.automatic]));

describe("the first draft of an import", () => {
  it.each([
    [400, [0], [400], 15],
    [130, [0], [130], 5],
    [240, [0, 72, 150], [72, 150, 240], 10],
  ])("a clip of %i frames with cuts %j", (frames, cuts, ends, duration) => {
    const draft = initialDraft({ id: "c", name: "a.mp4", frames, width: 1280, height: 720, cuts });
    expect(draft.shots.map((s) => s.end)).toEqual(ends);
    expect(draft.shots.every((s) => s.marks.length === 0)).toBe(true);
    expect(draft.duration).toBe(duration);
    expect(draft.people).toEqual([]);
  });
});

describe("automatic role assignment", () => {
  it("hands automatic tracks the people in turn over all shots", () => {
    const shots = [shot(100, [mark(10, { track: 1 }), mark(10, { track: 2 })]), shot(200, [mark(120, { track: 1 })])];
    expect(people(assignReplacementRoles(shots, 3, true))).toEqual([
      [
        [1, 1, true],
        [2, 2, true],
      ],
      [[1, 3, true]],
    ]);
  });

  it("lets a manual track keep its person and still use up its turn", () => {
    const shots = [
      shot(100, [mark(10, { track: 1, automatic: true }), mark(10, { track: 2, person: 3, automatic: false })]),
      shot(200, [mark(120, { track: 1, automatic: true })]),
    ];
    expect(people(assignReplacementRoles(shots, 3))).toEqual([
      [
        [1, 1, true],
        [2, 3, false],
      ],
      [[1, 3, true]],
    ]);
  });

  it.each([
    ["an unset flag follows the default", [mark(10, { track: 1, person: 2 })], false, [[1, 2, false]]],
    ["an unset flag follows the default", [mark(10, { track: 1, person: 2 })], true, [[1, 1, true]]],
    [
      "a later manual mark speaks for an automatic first one",
      [mark(10, { track: 1, automatic: true }), mark(20, { track: 1, person: 2, automatic: false })],
      false,
      [
        [1, 2, false],
        [1, 2, false],
      ],
    ],
    ["a mark without a track follows its person", [mark(10, { person: 2, automatic: false })], false, [[2, 2, false]]],
  ])("%s (default %s)", (_name, marks, automatic, expected) => {
    expect(people(assignReplacementRoles([shot(100, marks as Mark[])], 2, automatic as boolean))[0]).toEqual(expected);
  });

  it("removing person 2 of 3 moves person 3 up and frees person 2's marks", () => {
    const shots = [
      shot(100, [
        mark(10, { track: 1, person: 2, automatic: false }),
        mark(10, { track: 2, person: 3, automatic: false }),
      ]),
    ];
    expect(people(shotsWithoutPerson(shots, 2, 2))).toEqual([
      [
        [1, 1, true],
        [2, 2, false],
      ],
    ]);
  });
});

describe("drawing a box", () => {
  const left = box(0.1, 0.1, 0.3, 0.5);
  const right = box(0.6, 0.1, 0.8, 0.5);

  it("gives two boxes on one frame tracks 1 and 2, and continues track 2 on a later frame", () => {
    let current: Shot | null = shot(100);
    current = addBox(current, 10, left);
    current = addBox(current!, 10, right);
    current = {
      ...current!,
      marks: current!.marks.map((m) => (m.track === 2 ? { ...m, person: 2, automatic: false } : m)),
    };
    // Shifted by a third of the width: an overlap of 0.5.
    current = addBox(current, 20, box(0.6 + 0.2 / 3, 0.1, 0.8 + 0.2 / 3, 0.5));
    expect(current!.marks.map((m) => [m.frame, m.track, m.person, m.automatic])).toEqual([
      [10, 1, 1, true],
      [10, 2, 2, false],
      [20, 2, 2, false],
    ]);
  });

  it("computes the overlap of two boxes", () => {
    expect(intersectionOverUnion(box(0, 0, 0.2, 0.4), box(0.1, 0, 0.3, 0.4))).toBeCloseTo(1 / 3);
    expect(intersectionOverUnion(left, right)).toBe(0);
  });

  // Widths of 27/64 overlapping by 14/64: an overlap of exactly 7/20, with no rounding on the way.
  const wide = box(0, 0, 27 / 64, 0.5);
  const touching = box(13 / 64, 0, 40 / 64, 0.5);

  it.each([
    [
      "on a frame of its own it continues the only track",
      20,
      [
        [10, 1],
        [20, 1],
      ],
    ],
    [
      "on a frame that holds a box it starts a new track",
      10,
      [
        [10, 1],
        [10, 2],
      ],
    ],
  ])("a box overlapping by exactly the threshold: %s", (_name, frame, expected) => {
    expect(intersectionOverUnion(wide, touching)).toBe(0.35);
    const drawn = addBox(shot(100, [mark(10, { track: 1, box: wide })]), frame, touching);
    expect(drawn!.marks.map((m) => [m.frame, markTrack(m)])).toEqual(expected);
  });

  const fullShot = shot(
    100,
    Array.from({ length: 12 }, (_, i) => mark(i * 5, { track: 1, box: left })),
  );

  it.each([
    ["a thirteenth mark", fullShot, 3, left, null],
    ["a box too narrow", shot(100), 3, box(0.1, 0.1, 0.109, 0.5), null],
    [
      "a sixth track",
      shot(
        100,
        [1, 2, 3, 4, 5].map((t) => mark(10, { track: t, box: box(t * 0.15, 0, t * 0.15 + 0.1, 0.1) })),
      ),
      20,
      box(0.1, 0.8, 0.3, 0.95),
      null,
    ],
  ])("drops %s", (_name, current, frame, drawn, expected) => {
    expect(addBox(current as Shot, frame as number, drawn as Box)).toBe(expected);
  });

  it("replaces the matched track's box on its frame even in a full shot", () => {
    const moved = box(0.12, 0.1, 0.32, 0.5);
    expect(canStartBox(fullShot, 5)).toBe(true);
    expect(canStartBox(fullShot, 3)).toBe(false);
    const drawn = addBox(fullShot, 5, moved)!;
    expect(drawn.marks).toHaveLength(12);
    expect(drawn.marks.find((m) => m.frame === 5)!.box).toEqual(moved);
  });

  it("a box of exactly the least size is kept", () => {
    expect(addBox(shot(100), 0, box(0, 0, 0.01, 0.5))).not.toBeNull();
  });
});

describe("splitting and merging shots", () => {
  it("splits at a frame inside a shot, dividing its marks", () => {
    const shots = [shot(100, [mark(10), mark(50), mark(70)])];
    expect(canSplit(shots, 0)).toBe(false);
    expect(splitShot(shots, 50).map((s) => [s.end, s.marks.map((m) => m.frame)])).toEqual([
      [50, [10]],
      [100, [50, 70]],
    ]);
  });

  it.each([
    [
      "a track of the same number and person continues",
      [shot(100, [mark(10, { track: 1, person: 1 })]), shot(200, [mark(110, { track: 1, person: 1 })])],
      [1, 1],
    ],
    [
      "a track taken by another person moves to the lowest free number",
      [shot(100, [mark(10, { track: 1, person: 1 })]), shot(200, [mark(110, { track: 1, person: 2 })])],
      [1, 2],
    ],
  ])("%s", (_name, shots, tracks) => {
    const merged = mergeWithPrevious(shots as Shot[], 1);
    expect(merged).toHaveLength(1);
    expect(merged[0].end).toBe(200);
    expect(merged[0].marks.map(markTrack)).toEqual(tracks);
  });

  it.each([
    ["more than 12 marks together", 7, 6, [1, 1]],
    ["no free track number left", 5, 1, [1, 2]],
  ])("refuses with %s", (_name, before, after, persons) => {
    const previous = shot(
      100,
      Array.from({ length: before }, (_, i) => mark(i, { track: (i % 5) + 1, person: persons[0] })),
    );
    const current = shot(
      200,
      Array.from({ length: after }, (_, i) => mark(100 + i, { track: 1, person: persons[1] })),
    );
    const shots = [previous, current];
    expect(canMerge(shots, 1)).toBe(false);
    expect(mergeWithPrevious(shots, 1)).toBe(shots);
  });
});

describe("segment plans", () => {
  const marked = (end: number) => shot(end, [mark(end - 1)]);
  it.each([
    [
      "only the middle shot marked",
      [shot(200), marked(500), shot(900)],
      [
        [0, 200, false],
        [200, 500, true],
        [500, 860, false],
        [860, 900, false],
      ],
    ],
    [
      "a short tail joins its segment",
      [shot(200), marked(500), shot(560)],
      [
        [0, 200, false],
        [200, 560, true],
      ],
    ],
    [
      "one long unmarked shot is cut",
      [shot(800)],
      [
        [0, 360, false],
        [360, 720, false],
        [720, 800, false],
      ],
    ],
  ])("%s", (_name, shots, expected) => {
    expect(planReplacementSegments(shots).map((s) => [s.start, s.end, s.generate])).toEqual(expected);
  });

  it.each([
    [100, 5],
    [300, 13],
    [360, 15],
    [24, 5],
  ])("a segment of %i frames lasts %i seconds", (frames, seconds) => {
    expect(replacementSegmentDuration(frames)).toBe(seconds);
  });

  it.each([
    [360, false],
    [361, true],
  ])("a clip of %i frames is long: %s", (frames, long) => {
    expect(isLongClip(frames)).toBe(long);
  });
});

describe("prices", () => {
  const pricing = { video_replacement_per_duration_fen: { "5": 100 }, video_replacement_per_second_fen: 30 };
  it.each([
    [pricing, 5, 100],
    [pricing, 6, 180],
    [{ video_replacement_per_second_fen: 0 }, 6, null],
    [{ video_replacement_per_duration_fen: { "5": 0 } }, 5, 0],
    [undefined, 5, null],
  ])("%j for %i seconds is %s", (list, seconds, expected) => {
    expect(price(list, seconds)).toBe(expected);
  });

  it("prices a short clip by its rounded seconds and a long one by its marked segments", () => {
    const perSecond = { video_replacement_per_second_fen: 10 };
    expect(generationPrice(perSecond, [shot(360)], 360)).toBe(150);
    const shots = [shot(200), shot(500, [mark(300)]), shot(900)];
    expect(generationPrice(perSecond, shots, 900)).toBe(130);
    expect(generationPrice({ video_replacement_per_duration_fen: { "5": 1 } }, shots, 900)).toBeNull();
    expect(generationPrice(perSecond, [shot(900)], 900)).toBe(0);
  });
});
