import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { setTokens, THEME_KEY } from "../ipc";
import { FakeBridge } from "../test/fakeBridge";
import { FakeCloud, makeToken } from "../test/fakeCloud";
import { renderInShell } from "../test/renderShell";
import { EntryPage } from "./EntryPage";
import { aimLamp } from "./lamp";

describe("aimLamp", () => {
  const box = { left: 100, top: 50, width: 800, height: 600 };
  it.each([
    ["bottom centre: resting arm", 500, 650, 34, -72],
    ["top centre: raised arm", 500, 50, 46, -94],
    ["far right, bottom: arm swings left", 2000, 650, -10, -82],
  ])("%s", (_name, x, y, shoulder, elbow) => {
    const angles = aimLamp(x, y, box);
    expect(angles.shoulder).toBeCloseTo(shoulder);
    expect(angles.elbow).toBeCloseTo(elbow);
  });

  it("keeps the head within 56° of straight down", () => {
    for (const [x, y] of [
      [-5000, 60],
      [5000, 60],
    ]) {
      const { shoulder, elbow, head } = aimLamp(x, y, box);
      expect(Math.abs(shoulder + elbow + head)).toBeLessThanOrEqual(56 + 1e-9);
    }
  });
});

describe("entry page", () => {
  it("signed out shows the landing with register and sign-in links", async () => {
    new FakeCloud().install();
    renderInShell(<EntryPage />, "/");
    expect(await screen.findByRole("heading", { name: "落笔生格 一键成影" })).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "注册" })).toHaveAttribute("href", "/register");
    expect(screen.getByRole("link", { name: "登录" })).toHaveAttribute("href", "/login");
  });

  it("choosing a card hands over to the projects page in the light theme; a second click does nothing", async () => {
    new FakeCloud().on("GET /auth/me", { body: { id: "user-1", phone: "13800001234" } }).install();
    new FakeBridge().install();
    setTokens(makeToken(3600), "refresh");
    renderInShell(<EntryPage />, "/");

    const card = await screen.findByRole("button", { name: "进入视频换人" });
    vi.useFakeTimers();
    fireEvent.click(card);
    fireEvent.click(screen.getByRole("button", { name: "进入图片创作" }));
    await act(() => vi.advanceTimersByTimeAsync(1199));
    expect(screen.getByTestId("location")).toHaveTextContent(/^\/$/);
    await act(() => vi.advanceTimersByTimeAsync(1));

    expect(screen.getByTestId("location")).toHaveTextContent("/projects?tab=replacement");
    expect(window.localStorage.getItem(THEME_KEY)).toBe("light");
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });
});
