import { describe, expect, it } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import { callCore, hasBridge, listen, type BridgeCall } from "./bridge";

describe("bridge", () => {
  it("turns the reply envelopes back into a value, bytes or a rejection", async () => {
    new FakeBridge()
      .on("get_project", () => ({ id: "p" }))
      .on("replacement_frame", () => new Uint8Array([0xff, 0xd8, 0x00]))
      .on("delete_shot", () => {
        throw { message: "分镜不存在", code: "not_found" };
      })
      .install();
    expect(hasBridge()).toBe(true);
    await expect(callCore("get_project", {})).resolves.toEqual({ id: "p" });
    await expect(callCore("replacement_frame", {})).resolves.toEqual(new Uint8Array([0xff, 0xd8, 0x00]));
    await expect(callCore("delete_shot", {})).rejects.toEqual({ message: "分镜不存在", code: "not_found" });
    await expect(callCore("no_such_command" as BridgeCall, {})).rejects.toBe("command no_such_command not found");
  });

  it("hands byte arguments over as canonical Base64 text and leaves the others as they are", async () => {
    const bridge = new FakeBridge().on("upload_shot_image", () => null).install();
    // Past the encoder's chunk of 32 KiB, and every tail length of a Base64 group.
    const large = Uint8Array.from({ length: 100_003 }, (_, i) => (i * 131) & 255);
    for (const bytes of [
      new Uint8Array(),
      Uint8Array.of(0xfb),
      Uint8Array.of(0xfb, 0xff),
      Uint8Array.of(0, 1, 2),
      large,
    ]) {
      await callCore("upload_shot_image", { shotId: "s", bytes, filename: "a.png" });
    }
    const sent = bridge.callsOf("upload_shot_image");
    expect(sent.map((args) => args.bytes)).toEqual(["", "+w==", "+/8=", "AAEC", Buffer.from(large).toString("base64")]);
    expect(sent[0]).toEqual({ shotId: "s", bytes: "", filename: "a.png" });
    expect(Object.keys(sent[0])).toEqual(["shotId", "bytes", "filename"]);
  });

  it("keeps the key order of the core's reply text", async () => {
    const text = '{"ok":true,"value":{"name":"n","draft":null,"sourceAvailable":true,"id":"p"}}';
    window.webkit = { messageHandlers: { kivo: { postMessage: async () => text } } };
    const value = await callCore("get_replacement_project", {});
    expect(JSON.stringify(value)).toBe('{"name":"n","draft":null,"sourceAvailable":true,"id":"p"}');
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
