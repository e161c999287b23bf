import { describe, expect, it } from "vitest";
import { FakeBridge } from "../../test/fakeBridge";
import { makeToken } from "../../test/fakeCloud";
import { setTokens } from "../login";
import { openLocalWorkspace } from "../workspace";
import { uploadShotImage } from "./shots";

describe("shot commands", () => {
  it("uploads a file's bytes as Base64 in the open workspace", async () => {
    const bridge = new FakeBridge().on("upload_shot_image", () => ({ id: "i" })).install();
    setTokens(makeToken(3600), "refresh");
    await openLocalWorkspace("user-1", "13800001234");
    await expect(uploadShotImage("shot-1", Uint8Array.of(0x89, 0x50, 0x4e, 0x47), "a.png")).resolves.toEqual({
      id: "i",
    });
    expect(bridge.callsOf("upload_shot_image")).toEqual([
      { shotId: "shot-1", bytes: "iVBORw==", filename: "a.png", workspaceSession: "ws-1" },
    ]);
  });
});
