import { describe, expect, it } from "vitest";
import { generationErrorMessage, isInsufficientBalanceError, isVideoModerationError } from "./errorText";
import { dismissToast, emitConfirm, emitToast, getSnapshot, resolveConfirm } from "./notices";

describe("notice store", () => {
  it("gives toasts increasing ids and defaults, and a new snapshot per change", () => {
    const before = getSnapshot();
    const first = emitToast({ message: "一" });
    const second = emitToast({ type: "error", message: "二", duration: 0 });
    expect(second).toBe(first + 1);
    expect(getSnapshot()).not.toBe(before);
    expect(getSnapshot().toasts.map((t) => [t.type, t.duration])).toEqual([
      ["info", 3000],
      ["error", 0],
    ]);
    dismissToast(first);
    expect(getSnapshot().toasts.map((t) => t.message)).toEqual(["二"]);
  });

  it("a confirmation opened while another is open answers the first with false", async () => {
    const request = { title: "t", message: "", confirmText: "确认", cancelText: "取消", danger: false };
    const first = emitConfirm(request);
    const second = emitConfirm({ ...request, title: "second" });
    await expect(first).resolves.toBe(false);
    expect(getSnapshot().confirm?.title).toBe("second");
    resolveConfirm(true);
    await expect(second).resolves.toBe(true);
    expect(getSnapshot().confirm).toBeNull();
  });
});

describe("error texts", () => {
  it.each([
    ["积分余额不足，还差 10", undefined, true],
    ["HTTP 402: 积分余额不足", undefined, true],
    ["视频请求失败：HTTP 400 ：当前积分不足以生成完整视频", undefined, true],
    ["随便", "insufficient_balance", true],
    ["余额充足", undefined, false],
    ["HTTP 500: ", undefined, false],
  ])("isInsufficientBalanceError(%j, %j)", (message, code, expected) => {
    expect(isInsufficientBalanceError(message, code)).toBe(expected);
  });

  it.each([
    ["http 500: 上游超时", "上游超时"],
    ["HTTP 500: HTTP 502: ", "生成失败，请稍后重试"],
    ["图片请求失败 : HTTP 503: 忙", "忙"],
  ])("generationErrorMessage(%j)", (message, expected) => {
    expect(generationErrorMessage(message)).toBe(expected);
  });

  it.each([
    ["Error: outputvideosensitivecontentdetected", true],
    ["生成的视频可能包含敏感信息，请修改", true],
    ["网络超时", false],
    ["", false],
  ])("isVideoModerationError(%j)", (text, expected) => {
    expect(isVideoModerationError(text)).toBe(expected);
  });
});
