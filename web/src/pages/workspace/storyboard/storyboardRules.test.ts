import { describe, expect, it } from "vitest";
import { shot } from "../testFixtures";
import {
  actCharacterLimits,
  TOTAL_LIMIT_REASON,
  usableCharacters,
  VOICED_LIMIT_REASON,
  type CharacterOption,
} from "./characterOptions";
import { scriptLength, scriptLimitText, scriptOverLimit } from "./scriptLimit";
import { mergeCharacterAnswer, mergeTextAnswer, videoShotBody } from "./shotEdits";
import { groupShotsByAct, sectionHeading, videoShotHeading } from "./shotGroups";
import { comicOrder, dropsAfter, reorderBody } from "./shotOrder";

describe("script limit", () => {
  it.each([
    ["exactly 5000", "字".repeat(5000), 5000, false],
    ["one more", "字".repeat(5001), 5001, true],
    ["emoji count one each", "😀".repeat(5000), 5000, false],
    ["outside the basic plane", "𠀀".repeat(4999) + "ab", 5001, true],
    ["white space counts", " \n".repeat(2500), 5000, false],
  ])("%s", (_name, script, length, over) => {
    expect(scriptLength(script)).toBe(length);
    expect(scriptOverLimit(script)).toBe(over);
  });

  it("names the count in the limit text", () => {
    expect(scriptLimitText(5001)).toBe("脚本最多支持 5000 字，当前 5001 字，请精简后再试");
  });
});

describe("groupShotsByAct", () => {
  const ids = (sections: ReturnType<typeof groupShotsByAct>) =>
    sections.map((s) => [s.seq, s.shots.map((x) => x.id).join(",")]);

  it.each([
    [
      "acts by their first shot, list order inside",
      [
        shot({ id: "a", index: 0, act_index: 7 }),
        shot({ id: "b", index: 1, act_index: 3 }),
        shot({ id: "c", index: 2, act_index: 7 }),
        shot({ id: "d", index: 3, act_index: 3 }),
      ],
      [
        [1, "a,c"],
        [2, "b,d"],
      ],
    ],
    [
      "an act whose first shot comes later is numbered later",
      [shot({ id: "x", index: 5, act_index: 0 }), shot({ id: "y", index: 1, act_index: 1 })],
      [
        [1, "y"],
        [2, "x"],
      ],
    ],
    [
      "shots without act follow in runs of five",
      [
        ...["l1", "l2", "l3", "l4", "l5", "l6"].map((id, index) => shot({ id, index: index + 1 })),
        shot({ id: "act", index: 9, act_index: 0 }),
      ],
      [
        [1, "act"],
        [0, "l1,l2,l3,l4,l5"],
        [0, "l6"],
      ],
    ],
    ["no shots", [], []],
  ])("%s", (_name, shots, expected) => {
    expect(ids(groupShotsByAct(shots))).toEqual(expected);
  });

  it("heads acts and loose runs", () => {
    expect([sectionHeading(2), sectionHeading(0)]).toEqual(["第 2 幕", "未分幕镜头"]);
    expect([videoShotHeading(2, 3, 9), videoShotHeading(0, 1, 9)]).toEqual(["第2幕 第3镜", "镜头 10"]);
  });
});

describe("actCharacterLimits", () => {
  const option = (id: string, fields: Partial<CharacterOption> = {}): CharacterOption => ({
    id,
    name: id,
    status: "active",
    voice_id: null,
    kind: "person",
    primary_image_storage_key: null,
    ...fields,
  });
  const voiced = (id: string) => option(id, { voice_id: `voice-${id}` });
  const section = (...bound: string[][]) =>
    bound.map((character_ids, index) => shot({ id: `s${index}`, index, character_ids }));

  it.each([
    [
      "two voiced in the act refuse a third voiced, not a silent one",
      [voiced("v1"), voiced("v2"), voiced("v3"), option("p1")],
      [["v1"], ["v2"]],
      { v3: VOICED_LIMIT_REASON },
    ],
    [
      "five in the act refuse any other",
      ["a", "b", "c", "d", "e", "f"].map((id) => option(id)),
      [
        ["a", "b", "c"],
        ["d", "e"],
      ],
      { f: TOTAL_LIMIT_REASON },
    ],
    [
      "the voiced reason goes first",
      [voiced("v1"), voiced("v2"), option("a"), option("b"), option("c"), voiced("v3")],
      [["v1", "v2", "a", "b", "c"]],
      { v3: VOICED_LIMIT_REASON },
    ],
    [
      "a product with a voice is not voiced",
      [voiced("v1"), voiced("v2"), option("cup", { kind: "product", voice_id: "x" })],
      [["v1", "v2"]],
      {},
    ],
    [
      "used characters stay selectable over the limit",
      ["a", "b", "c", "d", "e", "f"].map((id) => option(id)),
      [["a", "b", "c", "d", "e", "f"]],
      {},
    ],
    ["one voiced leaves room", [voiced("v1"), voiced("v2")], [["v1"]], {}],
  ])("%s", (_name, options, bound, expected) => {
    const reasons = actCharacterLimits(section(...bound), options, options);
    expect(Object.fromEntries(reasons)).toEqual(expected);
  });

  it("comics bind finished people only; videos finished people and products", () => {
    const options = [option("p"), option("cup", { kind: "product" }), option("draft", { status: "generating" })];
    expect(usableCharacters(options, false).map((o) => o.id)).toEqual(["p"]);
    expect(usableCharacters(options, true).map((o) => o.id)).toEqual(["p", "cup"]);
  });
});

describe("reordering", () => {
  const list = ["a", "b", "c", "d"];
  it.each([
    ["a later card puts it after that card", "a", "c", ["b", "c", "a", "d"]],
    ["an earlier card puts it before that card", "d", "b", ["a", "d", "b", "c"]],
    ["the neighbour after", "b", "c", ["a", "c", "b", "d"]],
    ["onto the first", "c", "a", ["c", "a", "b", "d"]],
    ["onto the last", "a", "d", ["b", "c", "d", "a"]],
  ])("%s", (_name, dragged, target, expected) => {
    expect(comicOrder(list, dragged, target)).toEqual(expected);
  });

  it.each([
    ["top half", 149, false],
    ["the middle goes after", 150, true],
    ["bottom", 199, true],
  ])("drop position: %s", (_name, y, after) => {
    expect(dropsAfter(y, 100, 100)).toBe(after);
  });

  const shots = list.map((id, index) => shot({ id, index }));
  it.each([
    [
      "video sends a placement",
      true,
      "a",
      { shotId: "c", after: true },
      { placement: { shot_id: "a", target_shot_id: "c", after: true } },
    ],
    ["comic sends the whole order", false, "a", { shotId: "c", after: false }, { shot_ids: ["b", "c", "a", "d"] }],
    ["the same shot moves nothing", true, "b", { shotId: "b", after: true }, null],
    ["an unknown dragged shot moves nothing", false, "zz", { shotId: "b", after: false }, null],
    ["an unknown target moves nothing", true, "a", { shotId: "zz", after: false }, null],
  ])("%s", (_name, video, dragged, target, expected) => {
    expect(reorderBody(video, shots, dragged, target)).toEqual(expected);
  });
});

describe("video shot saves", () => {
  it("sends every field, emptied ones as null, the text as typed", () => {
    expect(
      videoShotBody({ act_scene: "客厅｜夜晚", act_mood: "", shot_size: "中景", camera: "", content: "", audio: " " }),
    ).toEqual({
      content: "",
      shot_size: "中景",
      camera: null,
      audio: " ",
      act_scene: "客厅｜夜晚",
      act_mood: null,
    });
  });

  it("a text answer keeps the list's place, act and characters", () => {
    const listed = shot({
      id: "a",
      index: 4,
      act_index: 2,
      act_title: "相遇",
      character_ids: ["c2"],
      characters: [{ id: "c2", name: "乙", primary_image_storage_key: null }],
    });
    const answer = shot({
      id: "a",
      index: 1,
      act_index: 0,
      content: "新",
      character_ids: [],
      updated_at: "2026-02-01T00:00:00Z",
    });
    expect(mergeTextAnswer(listed, answer)).toEqual({
      ...answer,
      index: 4,
      act_index: 2,
      act_title: "相遇",
      character_ids: ["c2"],
      characters: listed.characters,
    });
  });

  it("a character answer changes only the characters and the stamp", () => {
    const listed = shot({ id: "a", index: 4, content: "旧" });
    const answer = shot({
      id: "a",
      index: 0,
      content: "别的",
      character_ids: ["c1"],
      characters: [{ id: "c1", name: "甲", primary_image_storage_key: null }],
      updated_at: "2026-02-01T00:00:00Z",
    });
    expect(mergeCharacterAnswer(listed, answer)).toEqual({
      ...listed,
      character_ids: ["c1"],
      characters: answer.characters,
      updated_at: answer.updated_at,
    });
  });
});
