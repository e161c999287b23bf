import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { getSnapshot } from "../ipc";
import { FakeBridge } from "../test/fakeBridge";
import { deferred } from "../test/fakeCloud";
import { FeedbackProvider } from "./FeedbackProvider";
import { UpdateChecker } from "./UpdateChecker";

const NOTES = "修复了一些问题\n提升了稳定性";

function offering(install: () => unknown = () => null) {
  return new FakeBridge()
    .on("plugin:updater|check", () => ({ version: "2.1.2", body: NOTES }))
    .on("plugin:updater|download_and_install", install)
    .on("plugin:process|restart", () => null)
    .install();
}

function toastDuration(message: string): number | undefined {
  return getSnapshot().toasts.find((toast) => toast.message === message)?.duration;
}

function inDialog() {
  return within(screen.getByRole("dialog"));
}

function renderChecker() {
  return render(
    <FeedbackProvider>
      <UpdateChecker />
    </FeedbackProvider>,
  );
}

describe("update check", () => {
  it("shows the dialog with the version and the release notes, their line breaks kept", async () => {
    const bridge = offering();
    renderChecker();
    const dialog = await screen.findByRole("dialog", { name: "发现新版本" });
    expect(dialog).toHaveTextContent("新版本 v2.1.2 已发布，建议立即更新。");
    expect(
      screen.getByText((_, element) => element?.className === "update-notes" && element.textContent === NOTES),
    ).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "稍后" })).toBeEnabled();
    expect(screen.getByRole("button", { name: "立即更新" })).toBeEnabled();
    expect(bridge.callsOf("plugin:updater|check")).toEqual([{}]);
  });

  it.each([
    ["outside the application window", () => undefined],
    ["no newer version", () => new FakeBridge().on("plugin:updater|check", () => null).install()],
    [
      "a check that fails",
      () =>
        new FakeBridge()
          .on("plugin:updater|check", () => {
            throw { message: "检查更新失败", code: "error" };
          })
          .install(),
    ],
    [
      "an answer the page cannot read",
      () => new FakeBridge().on("plugin:updater|check", () => ({ body: "x" })).install(),
    ],
  ])("%s shows nothing", async (_, arrange) => {
    const bridge = arrange();
    renderChecker();
    if (bridge) await waitFor(() => expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1));
    await act(async () => undefined);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["稍后", async () => userEvent.click(screen.getByRole("button", { name: "稍后" }))],
    ["the close button", async () => userEvent.click(inDialog().getByRole("button", { name: "关闭" }))],
    ["Escape", async () => fireEvent.keyDown(window, { key: "Escape" })],
    ["the backdrop", async () => userEvent.click(document.querySelector(".update-layer") as Element)],
  ])("%s closes the dialog for the rest of the page load", async (_, closeIt) => {
    const bridge = offering();
    const { rerender } = renderChecker();
    await screen.findByRole("dialog");
    await closeIt();
    expect(screen.queryByRole("dialog")).toBeNull();
    rerender(
      <FeedbackProvider>
        <UpdateChecker />
      </FeedbackProvider>,
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it("installs, says so and restarts 1200 ms later", async () => {
    const install = deferred<null>();
    const bridge = offering(() => install.promise);
    renderChecker();
    await userEvent.click(await screen.findByRole("button", { name: "立即更新" }));

    expect(screen.getByRole("button", { name: "更新中…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "稍后" })).toBeDisabled();
    expect(inDialog().queryByRole("button", { name: "关闭" })).toBeNull();
    expect(toastDuration("正在下载更新…")).toBe(0);
    // While updating neither Escape nor the backdrop closes it.
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(document.querySelector(".update-layer") as Element);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    expect(bridge.callsOf("plugin:updater|download_and_install")).toEqual([{ version: "2.1.2" }]);

    vi.useFakeTimers();
    await act(async () => install.resolve(null));
    expect(screen.queryByText("正在下载更新…")).toBeNull();
    expect(toastDuration("下载完成，即将重启…")).toBe(3000);
    await act(async () => vi.advanceTimersByTime(1199));
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(bridge.callsOf("plugin:process|restart")).toEqual([{}]);
  });

  it("a failed download leaves the dialog open and offers the update again", async () => {
    let attempts = 0;
    const bridge = offering(() => {
      attempts += 1;
      if (attempts === 1) throw { message: "更新的签名无效，已拒绝安装", code: "error" };
      return null;
    });
    renderChecker();
    await userEvent.click(await screen.findByRole("button", { name: "立即更新" }));

    expect(await screen.findByText("下载失败，请稍后重试")).toBeInTheDocument();
    expect(toastDuration("下载失败，请稍后重试")).toBe(4000);
    expect(screen.queryByText("正在下载更新…")).toBeNull();
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    const again = screen.getByRole("button", { name: "立即更新" });
    expect(again).toBeEnabled();
    expect(inDialog().getByRole("button", { name: "关闭" })).toBeEnabled();
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(0);

    await userEvent.click(again);
    expect(await screen.findByText("下载完成，即将重启…")).toBeInTheDocument();
    expect(bridge.callsOf("plugin:updater|download_and_install")).toHaveLength(2);
  });
});
