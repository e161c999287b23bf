import { beforeEach, describe, expect, it } from "vitest";
import { openLocalWorkspace, setTokens } from "../ipc";
import { FakeBridge } from "../test/fakeBridge";
import { deferred, makeToken } from "../test/fakeCloud";
import { initialDraft } from "./draft";
import {
  saveReplacementDraft,
  trackReplacementAction,
  waitForReplacementProject,
  waitForReplacementSave,
} from "./saveChain";
import type { ProjectDraft } from "./types";

const clip = {
  id: "11111111-1111-4111-8111-111111111111",
  name: "a.mp4",
  frames: 240,
  width: 1280,
  height: 720,
  cuts: [0],
};

// Each edit adds one more person, so a stored draft tells which edits it holds.
function edit(count: number): ProjectDraft {
  const people = Array.from({ length: count }, (_, i) => ({ id: null, name: `人物${i + 1}`, characterId: null }));
  return { ...initialDraft(clip), people };
}

interface Core {
  bridge: FakeBridge;
  stored: ProjectDraft[];
  inFlight: () => number;
  most: () => number;
  release: (failure?: unknown) => void;
}

// A core whose saves wait until the test releases them, one at a time, in order.
async function heldCore(): Promise<Core> {
  const stored: ProjectDraft[] = [];
  const gates: { resolve: (failure: unknown) => void }[] = [];
  let running = 0;
  let most = 0;
  const bridge = new FakeBridge()
    .on("save_replacement_project", async ({ draft }) => {
      running += 1;
      most = Math.max(most, running);
      const gate = deferred<unknown>();
      gates.push(gate);
      const failure = await gate.promise;
      running -= 1;
      if (failure) throw failure;
      stored.push(draft as ProjectDraft);
      return null;
    })
    .install();
  setTokens(makeToken(3600), "refresh");
  await openLocalWorkspace("user-1", "13800001234");
  const waitForGate = async () => {
    for (let i = 0; i < 50 && gates.length === 0; i += 1) await Promise.resolve();
    return gates.shift();
  };
  return {
    bridge,
    stored,
    inFlight: () => running,
    most: () => most,
    release: (failure) => {
      void waitForGate().then((gate) => gate?.resolve(failure));
    },
  };
}

const settle = (promise: Promise<unknown>) =>
  promise.then(
    () => "saved",
    (error: Error) => error.message,
  );

describe("the save chain of a project", () => {
  let core: Core;
  beforeEach(async () => {
    core = await heldCore();
  });

  it("runs queued saves one at a time and loses no edit when the middle one fails", async () => {
    const outcomes = [1, 2, 3].map((count) => settle(saveReplacementDraft("p-1", edit(count))));
    core.release();
    core.release({ message: "磁盘已满", code: "error" });
    core.release();
    expect(await Promise.all(outcomes)).toEqual(["saved", "磁盘已满", "saved"]);
    expect(core.most()).toBe(1);
    expect(core.stored.map((draft) => draft.people.length)).toEqual([1, 3]);
    expect(waitForReplacementSave("p-1")).toBeUndefined();
  });

  it("keeps the saves of different projects apart", async () => {
    const first = settle(saveReplacementDraft("p-1", edit(1)));
    const second = settle(saveReplacementDraft("p-2", edit(2)));
    await Promise.resolve();
    await Promise.resolve();
    core.release();
    core.release();
    expect(await Promise.all([first, second])).toEqual(["saved", "saved"]);
    expect(core.most()).toBe(2);
  });

  it("refuses a queued save once the login changed", async () => {
    const first = saveReplacementDraft("p-1", edit(1));
    const second = saveReplacementDraft("p-1", edit(2));
    for (let i = 0; i < 50 && core.inFlight() === 0; i += 1) await Promise.resolve();
    setTokens(makeToken(3600, "user-2"), "refresh-2");
    core.release();
    await expect(first).rejects.toMatchObject({ code: "cancelled" });
    await expect(second).rejects.toMatchObject({ code: "cancelled" });
    expect(core.bridge.callsOf("save_replacement_project")).toHaveLength(1);
  });

  it("lets a new page wait for the running action and then the save behind it", async () => {
    const action = deferred<void>();
    trackReplacementAction(
      "p-1",
      action.promise.then(() => Promise.reject(new Error("失败"))),
    );
    const order: string[] = [];
    const waited = waitForReplacementProject("p-1").then(() => order.push("ready"));
    void saveReplacementDraft("p-1", edit(1)).then(() => order.push("saved"));
    action.resolve();
    await Promise.resolve();
    expect(order).toEqual([]);
    core.release();
    await waited;
    expect(order).toEqual(["saved", "ready"]);
  });
});
