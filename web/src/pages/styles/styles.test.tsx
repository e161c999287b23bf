import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setTokens } from "../../ipc";
import { getSnapshot } from "../../ipc/notices";
import type { StyleOut } from "../../ipc/commands";
import { FakeBridge } from "../../test/fakeBridge";
import { FakeCloud, makeToken } from "../../test/fakeCloud";
import { renderInShell } from "../../test/renderShell";
import { StylesPage } from "./StylesPage";

function style(fields: Partial<StyleOut> & { id: string }): StyleOut {
  return {
    name: fields.id,
    prompt: "水彩，暖色调",
    preview_storage_key: "preview.png",
    type: "custom",
    status: "active",
    error: null,
    editable: true,
    ...fields,
  };
}

const SYSTEM = style({ id: "sys", name: "日漫", type: "system", editable: false });

function setUp(lists: StyleOut[][], extra: (bridge: FakeBridge) => FakeBridge = (b) => b) {
  new FakeCloud()
    .on("GET /auth/me", {
      body: { id: "user-1", phone: "13800001234", nickname: "小明", entitlement: { balance_fen: 100 } },
    })
    .install();
  let answer = 0;
  const bridge = extra(new FakeBridge().on("list_styles", () => lists[Math.min(answer++, lists.length - 1)])).install();
  setTokens(makeToken(3600), "refresh");
  renderInShell(<StylesPage />, "/styles");
  return bridge;
}

const toastTexts = () => getSnapshot().toasts.map((toast) => `${toast.type}:${toast.message}`);
const typist = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime, delay: null });

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("styles page", () => {
  it("built-in styles show 预设 and no edit or delete", async () => {
    setUp([[SYSTEM, style({ id: "mine", name: "我的水彩" })]]);
    const builtIn = await screen.findByRole("article", { name: "日漫" });
    expect(within(builtIn).getByText("预设")).toBeInTheDocument();
    expect(within(builtIn).queryByRole("button", { name: "编辑" })).toBeNull();
    expect(within(builtIn).queryByRole("button", { name: "删除" })).toBeNull();
    const mine = screen.getByRole("article", { name: "我的水彩" });
    expect(within(mine).getByText("自定义")).toBeInTheDocument();
    expect(within(mine).getByRole("button", { name: "编辑" })).toBeInTheDocument();
  });

  it("a blank prompt is refused; an empty name is sent as 未命名画风; the new style is polled until it waits to be saved", async () => {
    const created = style({ id: "new", name: "未命名画风", status: "generating", preview_storage_key: null });
    const bridge = setUp([[SYSTEM], [{ ...created, status: "pending", preview_storage_key: "new.png" }, SYSTEM]], (b) =>
      b.on("create_style", () => created),
    );
    const u = typist();
    await screen.findByRole("article", { name: "日漫" });
    await u.type(screen.getByLabelText("提示词"), "   ");
    await u.click(screen.getByRole("button", { name: "新建画风" }));
    expect(toastTexts()).toContain("error:请输入画风提示词");
    expect(bridge.callsOf("create_style")).toHaveLength(0);

    await u.type(screen.getByLabelText("提示词"), "水彩，手绘 ");
    await u.click(screen.getByRole("button", { name: "新建画风" }));
    expect(await screen.findByText("生成中…")).toBeInTheDocument();
    expect(bridge.callsOf("create_style")[0]).toMatchObject({ body: { name: "未命名画风", prompt: "水彩，手绘" } });
    expect(screen.getByLabelText("提示词")).toHaveValue("");
    expect(screen.getAllByRole("article")[0]).toHaveAccessibleName("未命名画风");

    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(await screen.findByText("待保存")).toBeInTheDocument();
    expect(toastTexts()).toContain("success:「未命名画风」预览已生成，请在卡片上保存");
  });

  it("a preview that fails for lack of credit says so, not the raw error", async () => {
    const generating = style({ id: "g", name: "油画", status: "generating" });
    setUp([[generating], [{ ...generating, status: "failed", error: "HTTP 402: 积分余额不足，还差 10" }]]);
    await screen.findByText("生成中…");
    await act(() => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(toastTexts()).toEqual(["error:积分余额不足，请充值后使用"]));
    expect(
      within(screen.getByRole("article", { name: "油画" })).getByText("积分余额不足，请充值后使用"),
    ).toBeInTheDocument();
  });

  it("saving a pending style with a blank name sends no name", async () => {
    const pending = style({ id: "p", name: "未命名画风", status: "pending" });
    const bridge = setUp([[pending]], (b) => b.on("finalize_style", () => ({ ...pending, status: "active" })));
    const u = typist();
    const card = await screen.findByRole("article", { name: "未命名画风" });
    await u.clear(within(card).getByLabelText("画风名称"));
    await u.type(within(card).getByLabelText("画风名称"), "  ");
    await u.click(within(card).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(toastTexts()).toContain("success:画风已保存"));
    expect(bridge.callsOf("finalize_style")[0]).not.toHaveProperty("name");
    expect(within(screen.getByRole("article", { name: "未命名画风" })).getByText("自定义")).toBeInTheDocument();
  });

  it("delete asks first and a refusal keeps the style", async () => {
    let refuse = true;
    const bridge = setUp([[style({ id: "mine", name: "我的水彩" })]], (b) =>
      b.on("delete_style", () => {
        if (refuse) throw { message: "画风不存在或不可删除", code: "not_found" };
        return null;
      }),
    );
    const u = typist();
    const remove = async () => {
      await u.click(within(screen.getByRole("article", { name: "我的水彩" })).getByRole("button", { name: "删除" }));
      const dialog = screen.getByRole("alertdialog");
      expect(within(dialog).getByText("删除该自定义画风？")).toBeInTheDocument();
      await u.click(within(dialog).getByRole("button", { name: "删除" }));
    };
    await screen.findByRole("article", { name: "我的水彩" });
    await remove();
    await waitFor(() => expect(toastTexts()).toContain("error:画风不存在或不可删除"));
    expect(screen.getByRole("article", { name: "我的水彩" })).toBeInTheDocument();
    refuse = false;
    await remove();
    await waitFor(() => expect(screen.queryByRole("article", { name: "我的水彩" })).toBeNull());
    expect(bridge.callsOf("delete_style")).toHaveLength(2);
  });

  it("the editor saves then regenerates, and stays open when the core refuses", async () => {
    const mine = style({ id: "mine", name: "我的水彩" });
    let refuse = true;
    const bridge = setUp([[mine], [{ ...mine, name: "新水彩", status: "generating" }]], (b) =>
      b
        .on("update_style", () => {
          if (refuse) throw { message: "画风名称过长", code: "invalid_style" };
          return mine;
        })
        .on("regenerate_style_preview", () => ({ ...mine, status: "generating" })),
    );
    const u = typist();
    await u.click(
      within(await screen.findByRole("article", { name: "我的水彩" })).getByRole("button", { name: "编辑" }),
    );
    const editor = screen.getByRole("region", { name: "编辑我的水彩" });
    await u.clear(within(editor).getByLabelText("名称"));
    await u.type(within(editor).getByLabelText("名称"), "新水彩");
    await u.click(within(editor).getByRole("button", { name: "重生预览" }));
    await waitFor(() => expect(toastTexts()).toContain("error:画风名称过长"));
    expect(bridge.callsOf("regenerate_style_preview")).toHaveLength(0);
    expect(screen.getByRole("region", { name: "编辑我的水彩" })).toBeInTheDocument();

    refuse = false;
    await u.click(within(editor).getByRole("button", { name: "重生预览" }));
    expect(await screen.findByRole("article", { name: "新水彩" })).toBeInTheDocument();
    expect(bridge.callsOf("update_style")[1]).toMatchObject({
      styleId: "mine",
      body: { name: "新水彩", prompt: "水彩，暖色调" },
    });
    expect(bridge.callsOf("regenerate_style_preview")).toHaveLength(1);
  });
});
