import { describe, expect, it } from "vitest";
import type { CharacterOut } from "../../ipc/commands";
import { initialDraft } from "../../replacement/draft";
import { initialPageState, reduce, type PageEvent, type PageState } from "./pageState";

const clip = { id: "clip-1", name: "a.mp4", frames: 240, width: 640, height: 360, cuts: [] };
const first = initialDraft(clip);
const second = { ...first, duration: 7 };
const someone = { id: "c1", name: "阿青" } as CharacterOut;

interface Case {
  name: string;
  from?: Partial<PageState>;
  events: PageEvent[];
  expected: Partial<PageState>;
}

const cases: Case[] = [
  {
    name: "a load with the clip at hand opens its draft",
    events: [{ type: "loaded", name: "p", sourceAvailable: true, draft: first }, { type: "loadEnded" }],
    expected: { draft: first, name: "p", opened: first, loading: false },
  },
  {
    name: "a load without the clip shows the draft but opens nothing",
    events: [{ type: "loaded", name: "p", sourceAvailable: false, draft: first }],
    expected: { draft: first, sourceAvailable: false, opened: null },
  },
  {
    name: "a load of a project without a draft opens nothing",
    events: [{ type: "loaded", name: "p", sourceAvailable: true, draft: null }],
    expected: { draft: null, opened: null },
  },
  {
    name: "loading again clears the error and counts the load",
    from: { error: "读取失败", loads: 2 },
    events: [{ type: "loadAgain" }],
    expected: { error: "", loads: 3 },
  },
  {
    name: "a save of the shown draft clears the unsaved mark",
    from: { unsaved: true },
    events: [
      { type: "draftShown", draft: first },
      { type: "draftSaved", draft: first },
    ],
    expected: { draft: first, unsaved: false },
  },
  {
    name: "a save that ends after a newer draft was shown leaves the mark alone",
    from: { unsaved: true },
    events: [
      { type: "draftShown", draft: first },
      { type: "draftShown", draft: second },
      { type: "draftSaved", draft: first },
    ],
    expected: { draft: second, unsaved: true },
  },
  {
    name: "a failed save of an older draft does not mark the newer one",
    events: [
      { type: "draftShown", draft: first },
      { type: "draftShown", draft: second },
      { type: "draftNotSaved", draft: first },
    ],
    expected: { unsaved: false },
  },
  {
    name: "a failed save of the shown draft marks it",
    events: [
      { type: "draftShown", draft: first },
      { type: "draftNotSaved", draft: first },
    ],
    expected: { unsaved: true },
  },
  {
    name: "an action starts with the last error cleared",
    from: { error: "旧错误" },
    events: [{ type: "actionStarted", action: "prepare" }],
    expected: { action: "prepare", error: "" },
  },
  {
    name: "an imported video shows its source and drops the poll message",
    from: { sourceAvailable: false, pollMessage: "暂时无法查询", view: "result" },
    events: [{ type: "videoImported" }],
    expected: { sourceAvailable: true, pollMessage: "", view: "source" },
  },
  {
    name: "the library opens with nothing chosen and no old failure, keeping the last list",
    from: { library: { open: false, characters: [someone], failed: true, selection: ["c1"] } },
    events: [{ type: "libraryOpened" }],
    expected: { library: { open: true, characters: [someone], failed: false, selection: [] } },
  },
  {
    name: "choosing twice takes a character back",
    events: [
      { type: "libraryToggled", characterId: "c1" },
      { type: "libraryToggled", characterId: "c2" },
      { type: "libraryToggled", characterId: "c1" },
    ],
    expected: { library: { ...initialPageState.library, selection: ["c2"] } },
  },
  {
    name: "closing the library forgets the choice and the dialog's error",
    from: { error: "无法读取", library: { open: true, characters: [someone], failed: true, selection: ["c1"] } },
    events: [{ type: "libraryClosed" }],
    expected: { error: "", library: { open: false, characters: [someone], failed: true, selection: [] } },
  },
  {
    name: "a retried poll counts, so the following starts again",
    events: [{ type: "pollRetried" }, { type: "pollRetried" }],
    expected: { pollRetries: 2 },
  },
];

describe("the replacement page's state", () => {
  it.each(cases)("$name", ({ from, events, expected }) => {
    const end = events.reduce(reduce, { ...initialPageState, ...from });
    expect(end).toMatchObject(expected);
  });

  it("an event leaves the state it was given untouched", () => {
    const before = { ...initialPageState, draft: first };
    const copy = structuredClone(before);
    reduce(before, { type: "libraryToggled", characterId: "c1" });
    reduce(before, { type: "draftShown", draft: second });
    expect(before).toEqual(copy);
  });
});
