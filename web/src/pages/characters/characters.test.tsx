import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setTokens } from "../../ipc";
import type { CharacterOut } from "../../ipc/commands";
import { getSnapshot } from "../../ipc/notices";
import { FakeBridge } from "../../test/fakeBridge";
import { FakeCloud, makeToken } from "../../test/fakeCloud";
import { renderInShell } from "../../test/renderShell";
import { CharactersPage } from "./CharactersPage";

const STYLE = {
  id: "s-1",
  name: "水彩",
  prompt: "水彩",
  preview_storage_key: null,
  type: "system",
  status: "active",
  error: null,
  editable: false,
};
const DRAFT_STYLE = { ...STYLE, id: "s-2", name: "草稿画风", status: "pending" };
const VOICES = [{ id: "v-1", name: "温柔女声", category: "普通话", gender: "女声", audio_path: "/voices/v-1.mp3" }];

function character(fields: Partial<CharacterOut> & { id: string }): CharacterOut {
  return {
    name: fields.id,
    appearance: "短发，蓝色外套",
    kind: "person",
    product_size: null,
    style_id: "s-1",
    style_name: "水彩",
    voice_id: null,
    primary_image: null,
    image_count: 0,
    status: "active",
    error: null,
    ...fields,
  };
}

function setUp(lists: CharacterOut[][], extra: (bridge: FakeBridge) => FakeBridge = (b) => b) {
  const cloud = new FakeCloud()
    .on("GET /auth/me", {
      body: { id: "user-1", phone: "13800001234", nickname: "小明", entitlement: { balance_fen: 100 } },
    })
    .on("GET /voices", { body: VOICES })
    .on("GET /billing/entitlement", { body: { balance_fen: 90 } })
    .install();
  let answer = 0;
  const bridge = extra(
    new FakeBridge()
      .on("list_characters", () => lists[Math.min(answer++, lists.length - 1)])
      .on("list_styles", () => [STYLE, DRAFT_STYLE]),
  ).install();
  setTokens(makeToken(3600), "refresh");
  renderInShell(<CharactersPage />, "/characters");
  return { cloud, bridge };
}

const toastTexts = () => getSnapshot().toasts.map((toast) => `${toast.type}:${toast.message}`);

const typist = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime, delay: null });

async function chooseStyle(u: ReturnType<typeof userEvent.setup>) {
  await u.click(screen.getByRole("button", { name: "画风，请选择画风" }));
  await u.click(within(screen.getByRole("dialog")).getByRole("button", { name: "选择水彩" }));
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("characters page list", () => {
  it("shows each kind apart, with its empty text and the voice chip", async () => {
    setUp([
      [
        character({ id: "p-1", name: "小林", voice_id: "v-1", image_count: 2 }),
        character({ id: "p-2", name: "阿周", voice_id: "v-gone" }),
        character({ id: "p-3", name: "保温杯", kind: "product", product_size: "高约 22 厘米" }),
      ],
    ]);
    const lin = await screen.findByRole("article", { name: "小林" });
    expect(within(lin).getByText("2 张参考图 · 水彩")).toBeInTheDocument();
    expect(await within(lin).findByText("温柔女声")).toHaveClass("chip", "is-found");
    expect(within(screen.getByRole("article", { name: "阿周" })).getByText("音色已失效 请重新选择")).toHaveClass(
      "is-invalid",
    );
    expect(screen.queryByRole("article", { name: "保温杯" })).toBeNull();

    await userEvent.click(
      within(screen.getByRole("group", { name: "角色库分类" })).getByRole("button", { name: "产品" }),
    );
    const cup = screen.getByRole("article", { name: "保温杯" });
    expect(within(cup).getByText("尺寸参考 · 高约 22 厘米")).toBeInTheDocument();
    expect(within(cup).getByText("0 张设定图 · 水彩")).toBeInTheDocument();
    expect(screen.getByRole("heading", { name: "新建产品" })).toBeInTheDocument();
  });

  it("without characters of the kind shows the kind's empty text", async () => {
    setUp([[]]);
    expect(await screen.findByText("还没有角色，在左侧创建第一个吧。")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "产品" }));
    expect(screen.getByText("还没有产品，在左侧上传参考图创建第一个吧。")).toBeInTheDocument();
  });

  it("a failed list keeps the one on screen", async () => {
    let calls = 0;
    setUp([], (b) =>
      b.on("list_characters", () => {
        calls += 1;
        if (calls === 1) return [character({ id: "p-1", name: "小林", status: "generating" })];
        throw { message: "数据库忙" };
      }),
    );
    expect(await screen.findByRole("article", { name: "小林" })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(calls).toBe(2));
    expect(screen.getByRole("article", { name: "小林" })).toBeInTheDocument();
  });
});

describe("creating", () => {
  it("a person: the body, the generating card, polled until its sheet waits to be saved", async () => {
    const generating = character({ id: "p-new", name: "小林", status: "generating" });
    const { bridge, cloud } = setUp([[], [{ ...generating, status: "pending", image_count: 1 }]], (b) =>
      b.on("create_character", () => generating),
    );
    const u = typist();
    await screen.findByText("还没有角色，在左侧创建第一个吧。");
    const create = screen.getByRole("button", { name: "创建" });
    await u.type(screen.getByLabelText("姓名"), "小林");
    await u.type(screen.getByLabelText("外貌描述"), "短发，蓝色外套");
    expect(create).toBeDisabled();
    await chooseStyle(u);
    await u.click(create);

    expect(await screen.findByText("生成中…")).toBeInTheDocument();
    expect(screen.getByLabelText("姓名")).toHaveValue("");
    expect(bridge.callsOf("create_character")[0]).toMatchObject({
      body: { name: "小林", appearance: "短发，蓝色外套", style_id: "s-1", voice_id: null, clothing_sources: [] },
    });
    expect(bridge.callsOf("create_character")[0].body).not.toHaveProperty("kind");
    expect(typeof bridge.callsOf("create_character")[0].token).toBe("string");

    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(await screen.findByText("待保存")).toBeInTheDocument();
    expect(toastTexts()).toContain("success:「小林」形象图已生成，请在卡片上保存");
    await waitFor(() => expect(cloud.callsTo("GET /billing/entitlement")).toHaveLength(1));

    await act(() => vi.advanceTimersByTimeAsync(4000));
    expect(bridge.callsOf("list_characters")).toHaveLength(2);
  });

  it("a product with a description but no reference is allowed; with neither it is not; the name stops at 80", async () => {
    const { bridge } = setUp([[]], (b) =>
      b.on("create_character", () => character({ id: "c", kind: "product", status: "generating" })),
    );
    const u = typist();
    await screen.findByText("还没有角色，在左侧创建第一个吧。");
    await u.click(screen.getByRole("button", { name: "产品" }));
    await u.type(screen.getByLabelText("名称"), "杯".repeat(81));
    expect(screen.getByLabelText("名称")).toHaveValue("杯".repeat(80));
    await u.type(screen.getByLabelText("尺寸参考"), "高约 22 厘米");
    await chooseStyle(u);
    expect(screen.getByRole("button", { name: "创建" })).toBeDisabled();
    await u.type(screen.getByLabelText("产品说明"), "哑光黑色");
    await u.click(screen.getByRole("button", { name: "创建" }));
    await waitFor(() => expect(bridge.callsOf("create_character")).toHaveLength(1));
    expect(bridge.callsOf("create_character")[0].body).toEqual({
      kind: "product",
      name: "杯".repeat(80),
      appearance: "哑光黑色",
      product_size: "高约 22 厘米",
      style_id: "s-1",
      product_sources: [],
    });
  });

  it("a refused create shows the core's message and keeps the form", async () => {
    setUp([[]], (b) =>
      b.on("create_character", () => {
        throw { message: "角色名已存在", code: "invalid_character" };
      }),
    );
    const u = typist();
    await screen.findByText("还没有角色，在左侧创建第一个吧。");
    await u.type(screen.getByLabelText("姓名"), "小林");
    await u.type(screen.getByLabelText("外貌描述"), "短发");
    await chooseStyle(u);
    await u.click(screen.getByRole("button", { name: "创建" }));
    await waitFor(() => expect(toastTexts()).toContain("error:角色名已存在"));
    expect(screen.getByLabelText("姓名")).toHaveValue("小林");
    expect(screen.getByRole("button", { name: "创建" })).toBeEnabled();
  });
});

describe("finished generations", () => {
  it("two finishing in one poll give two toasts and one balance refresh; failures say why", async () => {
    const a = character({ id: "a", name: "小林", status: "generating" });
    const b = character({ id: "b", name: "保温杯", kind: "product", status: "generating" });
    const c = character({ id: "c", name: "阿周", status: "generating" });
    const { cloud } = setUp([
      [a, b, c],
      [
        { ...a, status: "failed", error: "HTTP 402: 积分余额不足" },
        { ...b, status: "failed", error: "上游超时" },
        { ...c, status: "active", image_count: 2 },
      ],
    ]);
    await screen.findByRole("article", { name: "小林" });
    await act(() => vi.advanceTimersByTimeAsync(2000));
    await waitFor(() => expect(toastTexts()).toHaveLength(3));
    expect(toastTexts()).toEqual([
      "error:积分余额不足，请充值后使用",
      "error:「保温杯」产品设定图生成失败：上游超时",
      "success:「阿周」形象图已更新",
    ]);
    await waitFor(() => expect(cloud.callsTo("GET /billing/entitlement")).toHaveLength(1));
    expect(
      within(screen.getByRole("article", { name: "小林" })).getByText("积分余额不足，请充值后使用"),
    ).toBeInTheDocument();
  });
});

describe("deleting", () => {
  it("a generating person offers delete, a generating product does not", async () => {
    setUp([
      [
        character({ id: "a", name: "小林", status: "generating" }),
        character({ id: "b", name: "保温杯", kind: "product", status: "generating" }),
      ],
    ]);
    expect(
      within(await screen.findByRole("article", { name: "小林" })).getByRole("button", { name: "删除" }),
    ).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "产品" }));
    expect(within(screen.getByRole("article", { name: "保温杯" })).queryByRole("button", { name: "删除" })).toBeNull();
  });

  it("asks first, removes at once, and puts the card back when the core refuses", async () => {
    let refuse = true;
    const { bridge } = setUp([[character({ id: "p-1", name: "小林" })]], (b) =>
      b.on("delete_character", () => {
        if (refuse) throw { message: "角色正被分镜使用" };
        return null;
      }),
    );
    const u = typist();
    await u.click(within(await screen.findByRole("article", { name: "小林" })).getByRole("button", { name: "删除" }));
    const dialog = screen.getByRole("alertdialog");
    expect(within(dialog).getByText("删除角色")).toBeInTheDocument();
    expect(within(dialog).getByText("删除后无法恢复，确定删除该角色及其所有参考图？")).toBeInTheDocument();
    await u.click(within(dialog).getByRole("button", { name: "取消" }));
    expect(bridge.callsOf("delete_character")).toHaveLength(0);

    await u.click(within(screen.getByRole("article", { name: "小林" })).getByRole("button", { name: "删除" }));
    await u.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(toastTexts()).toContain("error:角色正被分镜使用"));
    expect(screen.getByRole("article", { name: "小林" })).toBeInTheDocument();

    refuse = false;
    await u.click(within(screen.getByRole("article", { name: "小林" })).getByRole("button", { name: "删除" }));
    await u.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "删除" }));
    await waitFor(() => expect(screen.queryByRole("article", { name: "小林" })).toBeNull());
    expect(bridge.callsOf("delete_character")).toEqual([
      expect.objectContaining({ characterId: "p-1" }),
      expect.objectContaining({ characterId: "p-1" }),
    ]);
  });
});

describe("pending card", () => {
  it("saving replaces the record and says which kind was saved", async () => {
    const pending = character({
      id: "c",
      name: "保温杯",
      kind: "product",
      status: "pending",
      primary_image: { storage_key: "sheet.png" },
    });
    const { bridge } = setUp([[pending]], (b) =>
      b.on("finalize_character", () => ({ ...pending, status: "active", image_count: 1 })),
    );
    const u = typist();
    await screen.findByText("还没有角色，在左侧创建第一个吧。");
    await u.click(screen.getByRole("button", { name: "产品" }));
    await u.click(within(screen.getByRole("article", { name: "保温杯" })).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(toastTexts()).toContain("success:产品已保存"));
    expect(bridge.callsOf("finalize_character")[0]).toMatchObject({ characterId: "c" });
    expect(screen.getByText("1 张设定图 · 水彩")).toBeInTheDocument();
  });
});

describe("editor", () => {
  it("changed product references disable 保存; generating sends them and puts the new record in", async () => {
    URL.createObjectURL = vi.fn(() => "blob:thumb");
    URL.revokeObjectURL = vi.fn();
    const cup = character({
      id: "c",
      name: "保温杯",
      kind: "product",
      product_size: "高 22 厘米",
      appearance: "黑色",
      image_count: 1,
    });
    const { bridge } = setUp([[cup]], (b) =>
      b
        .on("list_character_images", () => [{ id: "i-1", storage_key: "a.png", is_primary: true }])
        .on("list_product_sources", () => ["data:image/png;base64,AAAA"])
        .on("update_character", () => cup)
        .on("regenerate_character_image", () => ({ ...cup, status: "generating" })),
    );
    const u = typist();
    await screen.findByText("还没有角色，在左侧创建第一个吧。");
    await u.click(screen.getByRole("button", { name: "产品" }));
    await u.click(within(screen.getByRole("article", { name: "保温杯" })).getByRole("button", { name: "编辑" }));
    const editor = screen.getByRole("region", { name: "编辑保温杯" });
    expect(await within(editor).findByText("已生成的设定图（1）")).toBeInTheDocument();
    expect(await within(editor).findByText("参考图（1 / 3）")).toBeInTheDocument();
    expect(within(editor).getByRole("button", { name: "保存" })).toBeEnabled();

    await u.click(within(editor).getByRole("button", { name: "移除参考图 1" }));
    expect(within(editor).getByRole("button", { name: "保存" })).toBeDisabled();
    expect(
      within(editor).getByText("已调整产品参考图，请点击「生成新产品」。生成成功后会更新主图。"),
    ).toBeInTheDocument();

    await u.click(within(editor).getByRole("button", { name: "生成新产品" }));
    expect(await screen.findByText("生成中…")).toBeInTheDocument();
    expect(bridge.callsOf("update_character")[0]).toMatchObject({
      characterId: "c",
      body: { name: "保温杯", appearance: "黑色", product_size: "高 22 厘米", style_id: "s-1", product_sources: [] },
    });
    expect(bridge.callsOf("regenerate_character_image")[0]).toMatchObject({ characterId: "c" });
  });

  it("a person's save leaves the unchanged clothing out and loads the list again", async () => {
    const lin = character({ id: "p", name: "小林" });
    const { bridge } = setUp([[lin]], (b) =>
      b
        .on("list_character_images", () => [])
        .on("list_clothing_sources", () => [])
        .on("update_character", () => lin),
    );
    const u = typist();
    await u.click(within(await screen.findByRole("article", { name: "小林" })).getByRole("button", { name: "编辑" }));
    const editor = screen.getByRole("region", { name: "编辑小林" });
    expect(await within(editor).findByText("还没有参考图，点击「生成新形象」")).toBeInTheDocument();
    const appearance = within(editor).getByLabelText("外貌描述");
    await u.clear(appearance);
    await u.type(appearance, "长发");
    await u.click(within(editor).getByRole("button", { name: "保存" }));
    await waitFor(() => expect(bridge.callsOf("list_characters")).toHaveLength(2));
    expect(screen.queryByRole("region", { name: "编辑小林" })).toBeNull();
    expect(bridge.callsOf("update_character")[0].body).toEqual({ appearance: "长发", style_id: "s-1", voice_id: null });
  });
});
