import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { emitToast, setTokens, THEME_KEY } from "../ipc";
import { FakeBridge } from "../test/fakeBridge";
import { deferred, FakeCloud, makeToken } from "../test/fakeCloud";
import { renderInShell } from "../test/renderShell";
import { PickerDialog } from "./PickerDialog";

function signedIn(entitlement: unknown, extra: (c: FakeCloud) => FakeCloud = (c) => c) {
  const cloud = extra(
    new FakeCloud().on("GET /auth/me", { body: { id: "user-1", phone: "13800001234", nickname: "小明", entitlement } }),
  ).install();
  new FakeBridge().install();
  setTokens(makeToken(3600), "refresh");
  return cloud;
}

async function openUserMenu() {
  await userEvent.click(await screen.findByRole("button", { name: /小明/ }));
}

describe("top bar balance", () => {
  it.each([
    [{ balance_fen: 34 }, "34", true],
    [{ balance_fen: 35 }, "35", false],
    [undefined, "—", false],
  ])("entitlement %j shows %s", async (entitlement, text, low) => {
    signedIn(entitlement);
    renderInShell(<div />, "/projects");
    await openUserMenu();
    const figure = screen.getByText(text);
    expect(figure.className.includes("balance-low")).toBe(low);
  });

  it("refreshes the balance without closing the menu", async () => {
    const cloud = signedIn({ balance_fen: 10 }, (c) =>
      c.on("GET /billing/entitlement", { body: { balance_fen: 990 } }),
    );
    renderInShell(<div />, "/projects");
    await openUserMenu();
    await userEvent.click(screen.getByRole("button", { name: "刷新积分余额" }));
    expect(await screen.findByText("990")).toBeInTheDocument();
    expect(await screen.findByText("积分已刷新")).toBeInTheDocument();
    expect(cloud.callsTo("GET /billing/entitlement")[0].cache).toBe("no-store");
  });
});

describe("feedback dialog", () => {
  async function openFeedback(cloud: FakeCloud) {
    renderInShell(<div />, "/projects");
    await openUserMenu();
    await userEvent.click(screen.getByRole("button", { name: "反馈建议" }));
    return cloud;
  }

  it("a resend of the same text reuses the request id; a changed text or a conflict gets a new one", async () => {
    const answers = [
      { status: 500, body: { message: "服务繁忙" } },
      { status: 409, body: { message: "反馈冲突，请重试", code: "feedback_conflict" } },
      { status: 500, body: {} },
      { status: 200, body: { has_contact: true } },
    ];
    const cloud = await openFeedback(
      signedIn({ balance_fen: 1 }, (c) => c.on("POST /feedback", () => answers.shift()!)),
    );
    const u = userEvent.setup();
    const text = screen.getByLabelText("反馈内容");
    const send = () => u.click(screen.getByRole("button", { name: "提交反馈" }));
    await u.type(text, "  导出按钮没有反应  ");
    await u.type(screen.getByLabelText("联系方式（选填）"), "wx:abc");

    await send();
    expect(await screen.findByText("服务繁忙")).toBeInTheDocument();
    await send();
    expect(await screen.findByText("反馈冲突，请重试")).toBeInTheDocument();
    await send();
    expect(await screen.findByText("反馈提交失败，请稍后重试")).toBeInTheDocument();
    await u.type(text, "!");
    await send();
    expect(await screen.findByText("反馈已提交，我们将会在3个工作日内回复")).toBeInTheDocument();

    const bodies = cloud
      .callsTo("POST /feedback")
      .map((c) => c.body as { request_id: string; message: string; contact: string });
    expect(bodies[0]).toMatchObject({ message: "导出按钮没有反应", contact: "wx:abc" });
    expect(bodies[0].request_id).toMatch(/^[0-9a-f]{32}$/);
    expect(bodies[1].request_id).toBe(bodies[0].request_id);
    expect(bodies[2].request_id).not.toBe(bodies[1].request_id);
    expect(bodies[3].request_id).not.toBe(bodies[2].request_id);
    expect(bodies[3].message).toBe("导出按钮没有反应  !");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("2000 code points can be sent, 2001 cannot; emoji count once", async () => {
    await openFeedback(signedIn({ balance_fen: 1 }));
    const text = screen.getByLabelText("反馈内容");
    fireEvent.change(text, { target: { value: "😀".repeat(2000) } });
    expect(screen.getByText("2000 / 2000")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "提交反馈" })).toBeEnabled();
    fireEvent.change(text, { target: { value: "😀".repeat(2001) } });
    expect(screen.getByRole("button", { name: "提交反馈" })).toBeDisabled();
    fireEvent.change(screen.getByLabelText("联系方式（选填）"), { target: { value: "x".repeat(201) } });
    expect(screen.getByText("联系方式最多 200 字")).toBeInTheDocument();
  });

  it("an answer after a change of login is dropped without a word", async () => {
    const answer = deferred<void>();
    await openFeedback(
      signedIn({ balance_fen: 1 }, (c) =>
        c.on("POST /feedback", async () => {
          await answer.promise;
          return { body: { has_contact: false } };
        }),
      ),
    );
    const u = userEvent.setup();
    await u.type(screen.getByLabelText("反馈内容"), "建议");
    await u.click(screen.getByRole("button", { name: "提交反馈" }));
    act(() => setTokens(makeToken(3600, "user-2"), "refresh-2"));
    answer.resolve();
    await waitFor(() => expect(screen.queryByText("提交中…")).toBeNull());
    expect(screen.queryByText(/反馈已提交/)).toBeNull();
  });
});

function SavingDialog({ saving }: { saving: boolean }) {
  const [open, setOpen] = useState(true);
  return open ? (
    <PickerDialog title="选择角色" saving={saving} onClose={() => setOpen(false)}>
      <p>内容</p>
    </PickerDialog>
  ) : (
    <p>closed</p>
  );
}

describe("PickerDialog", () => {
  it.each([
    [true, false],
    [false, true],
  ])("Escape while saving=%s closes it: %s", (saving, closes) => {
    render(<SavingDialog saving={saving} />);
    fireEvent.keyDown(screen.getByText("内容"), { key: "Escape" });
    expect(screen.queryByText("closed") !== null).toBe(closes);
  });
});

describe("theme", () => {
  it.each([
    ["/login", true, false],
    ["/forgot-password", false, true],
  ])("on %s with a stored light theme: dark=%s, top bar=%s", async (path, dark, bar) => {
    new FakeCloud().install();
    window.localStorage.setItem(THEME_KEY, "light");
    renderInShell(<div />, path);
    await waitFor(() => expect(document.documentElement.classList.contains("dark")).toBe(dark));
    expect(screen.queryByRole("link", { name: "Mirevale" }) !== null).toBe(bar);
  });

  it("the theme button toggles and stores the theme", async () => {
    new FakeCloud().install();
    window.localStorage.setItem(THEME_KEY, "dark");
    document.documentElement.classList.add("dark");
    renderInShell(<div />, "/forgot-password");
    await userEvent.click(await screen.findByRole("button", { name: "切换到浅色模式" }));
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(window.localStorage.getItem(THEME_KEY)).toBe("light");
    expect(screen.getByRole("button", { name: "切换到深色模式" })).toHaveAttribute("title", "深色模式");
  });
});

describe("the theme after the entry pages", () => {
  it("the first click of the theme button switches, though the program opened on a dark entry page", async () => {
    new FakeCloud().install();
    window.localStorage.setItem(THEME_KEY, "light");
    document.documentElement.classList.add("dark");
    renderInShell(<div />, "/forgot-password");
    await waitFor(() => expect(document.documentElement.classList.contains("dark")).toBe(false));
    await userEvent.click(screen.getByRole("button", { name: "切换到深色模式" }));
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(window.localStorage.getItem(THEME_KEY)).toBe("dark");
  });
});

describe("toasts", () => {
  it("close themselves after their duration; duration 0 stays until closed", async () => {
    new FakeCloud().install();
    renderInShell(<div />, "/forgot-password");
    await screen.findByRole("button", { name: "切换到深色模式" });
    vi.useFakeTimers();
    act(() => {
      emitToast({ message: "三秒后消失" });
      emitToast({ message: "一直都在", duration: 0 });
    });
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.queryByText("三秒后消失")).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(screen.getByText("一直都在")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByText("一直都在")).toBeNull();
  });
});
