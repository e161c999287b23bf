import { describe, expect, it } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import { callCore, hasBridge, listen } from "./bridge";

describe("bridge", () => {
  it("turns the reply envelopes back into a value, bytes or a rejection", async () => {
    new FakeBridge()
      .on("get_project", () => ({ id: "p" }))
      .on("replacement_frame", () => new Uint8Array([0xff, 0xd8, 0x00]))
      .on("get_shot", () => {
        throw { message: "分镜不存在", code: "not_found" };
      })
      .install();
    expect(hasBridge()).toBe(true);
    await expect(callCore("get_project", {})).resolves.toEqual({ id: "p" });
    await expect(callCore("replacement_frame", {})).resolves.toEqual(new Uint8Array([0xff, 0xd8, 0x00]));
    await expect(callCore("get_shot", {})).rejects.toEqual({ message: "分镜不存在", code: "not_found" });
    await expect(callCore("no_such_command", {})).rejects.toBe("command no_such_command not found");
  });

  it("refuses a reply that is no envelope", async () => {
    window.webkit = { messageHandlers: { kivo: { postMessage: async () => "<html>" } } };
    await expect(callCore("ping", {})).rejects.toBe("本地程序的应答无法识别");
  });

  it("delivers core events to the listeners of that name only", () => {
    const seen: unknown[] = [];
    const stop = listen("video-replacement-progress-1", (payload) => seen.push(payload));
    window.__kivoEmit?.("video-replacement-progress-2", { stage: "other" });
    window.__kivoEmit?.("video-replacement-progress-1", { stage: "render" });
    stop();
    window.__kivoEmit?.("video-replacement-progress-1", { stage: "late" });
    expect(seen).toEqual([{ stage: "render" }]);
  });
});
