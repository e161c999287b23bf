import { describe, expect, it, vi } from "vitest";
import { openLocalWorkspace, setTokens } from "../ipc";
import { deferred, makeToken } from "../test/fakeCloud";
import { FakeBridge } from "../test/fakeBridge";
import { downloadReplacementResult } from "./downloads";

describe("result downloads", () => {
  it("share one download while it is on its way; another result or form, or a later ask, downloads again", async () => {
    let answer = deferred<null>();
    const bridge = new FakeBridge().on("download_replacement_video", () => answer.promise).install();
    setTokens(makeToken(3600), "refresh");
    await openLocalWorkspace("user-1", "13800001234");
    const first = downloadReplacementResult("clip-1", "task-1");
    const again = downloadReplacementResult("clip-1", "task-1");
    downloadReplacementResult("clip-1", "task-1", true);
    downloadReplacementResult("clip-1", "task-2");
    expect(again).toBe(first);
    const asked = () =>
      bridge
        .callsOf("download_replacement_video")
        .map(({ taskId, matchSourceDuration }) => [taskId, matchSourceDuration]);
    await vi.waitFor(() => expect(asked()).toHaveLength(3));
    expect(asked()).toEqual([
      ["task-1", false],
      ["task-1", true],
      ["task-2", false],
    ]);
    answer.resolve(null);
    await first;
    answer = deferred<null>();
    const later = downloadReplacementResult("clip-1", "task-1");
    expect(later).not.toBe(first);
    answer.resolve(null);
    await later;
    expect(asked()).toHaveLength(4);
  });
});
