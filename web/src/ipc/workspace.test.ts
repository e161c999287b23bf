import { describe, expect, it } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import { FakeCloud, makeToken } from "../test/fakeCloud";
import { isCancelled } from "./apiError";
import { invokeCmd } from "./invoke";
import { setTokens } from "./login";
import { getSnapshot, resolveConfirm } from "./notices";
import { assetUrl, getWorkspaceSessionId, openLocalWorkspace } from "./workspace";

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("workspace session", () => {
  it("a workspace command before the open fails silently and the core sees nothing", async () => {
    const bridge = new FakeBridge()
      .on("open_external", () => null)
      .on("list_projects", () => [])
      .install();
    await expect(invokeCmd("open_external", { url: "https://example.org" })).resolves.toBeNull();
    const failure = await invokeCmd("list_projects").catch((e) => e);
    expect(isCancelled(failure)).toBe(true);
    expect(bridge.callsOf("list_projects")).toHaveLength(0);
  });

  it("adds the session to every workspace command and forgets it on a new login", async () => {
    const bridge = new FakeBridge().on("list_projects", () => []).install();
    setTokens(makeToken(3600), "refresh");
    await openLocalWorkspace("user-1", "13800001234");
    await invokeCmd("list_projects");
    expect(bridge.callsOf("open_workspace")[0]).toEqual({ expectedUserId: "user-1", token: expect.any(String) });
    expect(bridge.callsOf("list_projects")[0].workspaceSession).toBe("ws-1");
    expect(assetUrl("0123456789abcdef0123456789abcdef.png")).toBe(
      "kivo-asset://localhost/ws-1_0123456789abcdef0123456789abcdef.png",
    );

    setTokens(makeToken(3600), "refresh-2");
    expect(getWorkspaceSessionId()).toBeNull();
    expect(assetUrl("a.png")).toBeNull();
    await settle();
    expect(bridge.callsOf("close_workspace")).toEqual([{ sessionId: "ws-1" }]);
  });

  it.each([
    ["importing", true],
    ["declining", false],
  ])("asks about the legacy workspace with the phone's last four digits, %s", async (_name, answer) => {
    const bridge = new FakeBridge()
      .on("open_workspace", (args) =>
        "importLegacy" in args
          ? { session_id: "ws-imported", offer_import: false }
          : { session_id: null, offer_import: true },
      )
      .install();
    setTokens(makeToken(3600), "refresh");
    const opening = openLocalWorkspace("user-1", "13800005678");
    await settle();
    const confirm = getSnapshot().confirm;
    expect(confirm).toMatchObject({
      title: "归属这台电脑上的旧项目",
      message: "旧项目和素材可以一次性归入当前账号（尾号 5678）。请确认这些项目属于该账号。",
      confirmText: "归入当前账号",
      cancelText: "创建独立工作区",
    });
    resolveConfirm(answer);
    await opening;
    expect(bridge.callsOf("open_workspace")[1].importLegacy).toBe(answer);
    expect(getWorkspaceSessionId()).toBe("ws-imported");
  });

  it.each([
    ["an AppError keeps its message", { message: "登录账号已切换", code: "cancelled" }, "登录账号已切换"],
    ["a plain-text refusal gets the fallback", "invalid args", "本地工作区暂时无法打开，请重试"],
  ])("open failure: %s", async (_name, failure, message) => {
    new FakeBridge()
      .on("open_workspace", () => {
        throw failure;
      })
      .install();
    setTokens(makeToken(3600), "refresh");
    await expect(openLocalWorkspace("user-1", "13800001234")).rejects.toMatchObject({ status: 0, message });
  });

  it("an open that finishes after a change of user closes its session", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const bridge = new FakeBridge()
      .on("open_workspace", async () => {
        await gate;
        return { session_id: "ws-late", offer_import: false };
      })
      .install();
    new FakeCloud().install();
    setTokens(makeToken(3600), "refresh");
    const opening = openLocalWorkspace("user-1", "13800001234").catch((e) => e);
    setTokens(makeToken(3600), "refresh-2");
    release();
    expect(isCancelled(await opening)).toBe(true);
    await settle();
    expect(bridge.callsOf("close_workspace")).toEqual([{ sessionId: "ws-late" }]);
    expect(getWorkspaceSessionId()).toBeNull();
  });
});

describe("command failures", () => {
  async function withFailure(failure: unknown) {
    new FakeBridge()
      .on("generate_batch", () => {
        throw failure;
      })
      .install();
    setTokens(makeToken(3600), "refresh");
    await openLocalWorkspace("user-1", "13800001234");
    return invokeCmd("generate_batch", {}).catch((e) => e);
  }

  it.each([
    [
      "insufficient balance",
      { message: "余额不够", code: "insufficient_balance" },
      { status: 402, message: "积分余额不足，请充值后使用" },
    ],
    [
      "provider prefix removed",
      { message: "图片请求失败: HTTP 500: 上游繁忙", code: "image_provider_error" },
      { status: 0, message: "上游繁忙" },
    ],
    ["plain-text refusal", "missing field `projectId`", { status: 0, message: "missing field `projectId`" }],
    [
      "other error",
      { message: "项目不存在", code: "not_found" },
      { status: 0, message: "项目不存在", code: "not_found" },
    ],
  ])("%s", async (_name, failure, expected) => {
    expect(await withFailure(failure)).toMatchObject(expected);
  });

  it("subscription_required asks to go to the billing page", async () => {
    window.history.replaceState(null, "", "/projects");
    const pending = withFailure({ message: "本月免费生图额度已用完。", code: "subscription_required" });
    await settle();
    await settle();
    expect(getSnapshot().confirm).toMatchObject({
      title: "需要订阅",
      message: "本月免费生图额度已用完。是否前往订阅页查看？",
    });
    resolveConfirm(false);
    expect(isCancelled(await pending)).toBe(true);
  });

  it("subscription_required on /billing reaches the page", async () => {
    window.history.replaceState(null, "", "/billing");
    expect(await withFailure({ message: "需要订阅", code: "subscription_required" })).toMatchObject({
      code: "subscription_required",
    });
    expect(getSnapshot().confirm).toBeNull();
  });
});
