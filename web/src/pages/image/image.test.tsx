import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ImageProjectOutput, ImageProjectView } from "../../ipc/commands";
import { IMAGE_PROJECT_UPDATED } from "../../lib/windowEvents";
import { flushBeforeClose } from "../../shell/saveOnClose";
import { FakeBridge, type CoreHandlers } from "../../test/fakeBridge";
import { deferred } from "../../test/fakeCloud";
import { renderInShell } from "../../test/renderShell";
import { signedIn, toastTexts, typist } from "../workspace/testFixtures";
import { draftGeneratable, draftSavable, outputLabel, promptTooLong, shownOutput } from "./imageDraftRules";
import { ImageCreationPage } from "./ImageCreationPage";

const PNG = "data:image/png;base64,iVBORw0KGgo=";

function output(id: string, prompt = `${id} 的画面`): ImageProjectOutput {
  return { id, storage_key: `${id}.png`, prompt, aspect_ratio: "1:1", created_at: "" };
}

function view(fields: Partial<ImageProjectView> = {}): ImageProjectView {
  return {
    draft: { name: "夏日海报", prompt: "海边的冰淇淋车", aspect_ratio: "1:1" },
    references: { sources: [], version: "bd60acb658c79e45" },
    outputs: [],
    busy: false,
    ...fields,
  };
}

function openPage(handlers: CoreHandlers, path = "/projects/image-creation?id=p-img") {
  const bridge = new FakeBridge();
  bridge.on("get_image_project", () => view());
  bridge.on("save_image_project", () => null);
  bridge.onAll(handlers);
  const { cloud } = signedIn(bridge);
  const rendered = renderInShell(<ImageCreationPage />, path);
  return { bridge, cloud, rendered, u: typist() };
}

const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const promptField = () => screen.findByLabelText("生图指令");

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("image draft rules", () => {
  const draft = (name: string, prompt: string) => ({ name, prompt, aspect_ratio: "1:1" });

  it.each([
    ["8000 Chinese characters", "画".repeat(8000), false],
    ["8001 Chinese characters", "画".repeat(8001), true],
    ["8000 emoji, each one code point", "😀".repeat(8000), false],
  ])("a prompt of %s is too long: %s", (_name, prompt, tooLong) => {
    expect(promptTooLong(prompt)).toBe(tooLong);
  });

  it.each([
    ["a name and a prompt", draft("海报", "冰淇淋"), true, true],
    ["an empty prompt", draft("海报", ""), true, false],
    ["a blank name", draft("  ", "冰淇淋"), false, false],
    ["a prompt over the limit", draft("海报", "画".repeat(8001)), false, false],
  ])("%s: saved %s, generated %s", (_name, value, savable, generatable) => {
    expect(draftSavable(value)).toBe(savable);
    expect(draftGeneratable(value)).toBe(generatable);
  });

  it("numbers outputs from the oldest and shows the chosen one, else the newest", () => {
    const outputs = [output("c"), output("b"), output("a")];
    expect(outputs.map((_, i) => outputLabel(outputs, i))).toEqual([
      "查看生成结果 3",
      "查看生成结果 2",
      "查看生成结果 1",
    ]);
    expect(shownOutput(outputs, "b")?.id).toBe("b");
    expect(shownOutput(outputs, "gone")?.id).toBe("c");
    expect(shownOutput([], null)).toBeNull();
  });
});

describe("the image creation page", () => {
  it("saves the draft once typing rests for 350 ms, and tells the project list", async () => {
    const updates = vi.fn();
    window.addEventListener(IMAGE_PROJECT_UPDATED, updates);
    const { bridge, u } = openPage({});
    const prompt = await promptField();
    await u.type(prompt, "，夕阳");
    await tick(300);
    await u.type(prompt, "下");
    await tick(300);
    expect(bridge.callsOf("save_image_project")).toHaveLength(0);
    await tick(100);
    await waitFor(() => expect(bridge.callsOf("save_image_project")).toHaveLength(1));
    expect(bridge.callsOf("save_image_project")[0]).toMatchObject({
      projectId: "p-img",
      draft: { name: "夏日海报", prompt: "海边的冰淇淋车，夕阳下", aspect_ratio: "1:1" },
    });
    await waitFor(() => expect(updates).toHaveBeenCalled());
    window.removeEventListener(IMAGE_PROJECT_UPDATED, updates);
  });

  it("a draft typed just before the editor goes away is saved once as it goes", async () => {
    const { bridge, rendered, u } = openPage({});
    await u.type(await promptField(), "，夕阳");
    expect(bridge.callsOf("save_image_project")).toHaveLength(0);
    rendered.unmount();
    await waitFor(() => expect(bridge.callsOf("save_image_project")).toHaveLength(1));
    expect(bridge.callsOf("save_image_project")[0]).toMatchObject({ draft: { prompt: "海边的冰淇淋车，夕阳" } });
    await tick(1000);
    expect(bridge.callsOf("save_image_project")).toHaveLength(1);
  });

  it("saves a draft typed just before the window closes, before the 350 ms have passed", async () => {
    const { bridge } = openPage({});
    fireEvent.change(await promptField(), { target: { value: "海边的冰淇淋车，夕阳下" } });
    await flushBeforeClose();
    expect(bridge.callsOf("save_image_project")).toHaveLength(1);
    expect(bridge.callsOf("save_image_project")[0]).toMatchObject({ draft: { prompt: "海边的冰淇淋车，夕阳下" } });
  });

  it("a prompt over 8000 is flagged, kept unsaved and cannot be generated; 8000 saves again", async () => {
    const { bridge } = openPage({});
    const prompt = await promptField();
    fireEvent.change(prompt, { target: { value: "画".repeat(8001) } });
    expect(screen.getByRole("alert")).toHaveTextContent("生图指令最多支持 8000 字。");
    expect(screen.getByRole("button", { name: "立即生成" })).toBeDisabled();
    await tick(1000);
    expect(bridge.callsOf("save_image_project")).toHaveLength(0);
    fireEvent.change(prompt, { target: { value: "画".repeat(8000) } });
    expect(screen.queryByRole("alert")).toBeNull();
    await tick(350);
    await waitFor(() => expect(bridge.callsOf("save_image_project")).toHaveLength(1));
  });

  it("a blank name blocks saving and generating", async () => {
    const { bridge } = openPage({});
    fireEvent.change(await screen.findByLabelText("项目名称"), { target: { value: "   " } });
    await tick(1000);
    expect(bridge.callsOf("save_image_project")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "立即生成" })).toBeDisabled();
  });

  it("a failed save shows under the form and the next good one clears it", async () => {
    let saves = 0;
    openPage({
      save_image_project: () => {
        saves += 1;
        if (saves === 1) throw { message: "保存图片项目失败：磁盘已满", code: "error" };
        return null;
      },
    });
    const prompt = await promptField();
    fireEvent.change(prompt, { target: { value: "海边" } });
    await tick(350);
    expect(await screen.findByText("保存图片项目失败：磁盘已满")).toBeInTheDocument();
    fireEvent.change(prompt, { target: { value: "海边的车" } });
    await tick(350);
    await waitFor(() => expect(screen.queryByText("保存图片项目失败：磁盘已满")).toBeNull());
  });

  it("generates with the saved draft and the loaded revision; the newest output is shown and numbered", async () => {
    const { bridge, cloud, u } = openPage({
      get_image_project: () => view({ outputs: [output("b"), output("a")] }),
      generate_project_image: () => output("c", "海边的冰淇淋车，晚霞"),
    });
    const prompt = await promptField();
    await u.type(prompt, "，晚霞");
    await u.click(screen.getByRole("button", { name: "立即生成" }));
    await waitFor(() => expect(screen.getByRole("img", { name: "海边的冰淇淋车，晚霞" })).toBeInTheDocument());
    expect(bridge.callsOf("save_image_project")).toHaveLength(1);
    expect(bridge.callsOf("generate_project_image")[0]).toMatchObject({
      projectId: "p-img",
      draft: { prompt: "海边的冰淇淋车，晚霞" },
      referenceVersion: "bd60acb658c79e45",
    });
    const history = screen.getByRole("group", { name: "生成历史" });
    expect(
      within(history)
        .getAllByRole("button")
        .map((b) => b.getAttribute("aria-label")),
    ).toEqual(["查看生成结果 3", "查看生成结果 2", "查看生成结果 1"]);
    await u.click(within(history).getByRole("button", { name: "查看生成结果 1" }));
    expect(screen.getByRole("img", { name: "a 的画面" })).toBeInTheDocument();
    await waitFor(() => expect(cloud.callsTo("GET /billing/entitlement").length).toBeGreaterThan(0));
  });

  it("with one output shows no history row", async () => {
    openPage({ get_image_project: () => view({ outputs: [output("a")] }) });
    expect(await screen.findByRole("button", { name: "查看大图" })).toBeInTheDocument();
    expect(screen.queryByRole("group", { name: "生成历史" })).toBeNull();
  });

  it("references saved under a stale revision show the message and load the current ones", async () => {
    let loads = 0;
    const { bridge } = openPage({
      get_image_project: () => {
        loads += 1;
        return loads === 1 ? view() : view({ references: { sources: [PNG], version: "80903a464d365419" } });
      },
      save_image_project_references: () => {
        throw { message: "参考图已更新，请核对后重试", code: "stale_image_references" };
      },
    });
    await promptField();
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, {
      target: { files: [new File([new Uint8Array([137, 80, 78, 71])], "海.png", { type: "image/png" })] },
    });
    await waitFor(() => expect(toastTexts()).toContain("error:参考图已更新，请核对后重试"));
    expect(bridge.callsOf("save_image_project_references")[0]).toMatchObject({ referenceVersion: "bd60acb658c79e45" });
    expect((bridge.callsOf("save_image_project_references")[0].sources as string[])[0]).toMatch(
      /^data:image\/png;base64,/,
    );
    expect(await screen.findByText("参考图（可选，1 / 3）")).toBeInTheDocument();
  });

  it("a generation meeting a stale revision shows why, reloads, and the next one goes out with the new revision", async () => {
    let loads = 0;
    const { bridge, u } = openPage({
      get_image_project: () => {
        loads += 1;
        return loads === 1 ? view() : view({ references: { sources: [PNG], version: "80903a464d365419" } });
      },
      generate_project_image: (args) => {
        if (args.referenceVersion !== "80903a464d365419")
          throw { message: "参考图已更新，请核对后重试", code: "stale_image_references" };
        return output("n");
      },
    });
    await u.click(await screen.findByRole("button", { name: "立即生成" }));
    expect(await screen.findByText("参考图已更新，请核对后重试")).toBeInTheDocument();
    expect(await screen.findByText("参考图（可选，1 / 3）")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "立即生成" }));
    await waitFor(() => expect(screen.getByRole("img", { name: "n 的画面" })).toBeInTheDocument());
    expect(bridge.callsOf("generate_project_image").map((call) => call.referenceVersion)).toEqual([
      "bd60acb658c79e45",
      "80903a464d365419",
    ]);
    expect(screen.queryByText("参考图已更新，请核对后重试")).toBeNull();
  });

  it("left during a generation and opened again, it shows 正在处理… until the image arrives", async () => {
    const generation = deferred<ImageProjectOutput>();
    let done = false;
    // The core says idle: only the page's own record of the running generation makes it wait.
    const { u, rendered } = openPage({
      get_image_project: () => view({ outputs: done ? [output("n")] : [] }),
      generate_project_image: () => generation.promise,
    });
    await u.click(await screen.findByRole("button", { name: "立即生成" }));
    expect(await screen.findByRole("button", { name: "正在生成…" })).toBeDisabled();
    rendered.unmount();

    renderInShell(<ImageCreationPage />, "/projects/image-creation?id=p-img");
    expect(await screen.findByRole("button", { name: "正在处理…" })).toBeDisabled();
    expect(screen.getByText("正在处理图片…")).toBeInTheDocument();
    expect(screen.getByLabelText("生图指令")).toBeDisabled();
    done = true;
    generation.resolve(output("n"));
    await waitFor(() => expect(screen.getByRole("img", { name: "n 的画面" })).toBeInTheDocument());
    expect(screen.getByRole("button", { name: "立即生成" })).toBeEnabled();
  });

  it("a project busy in the core is asked again every 1.8 s until it is idle, then the balance is read", async () => {
    let loads = 0;
    const { bridge, cloud } = openPage({ get_image_project: () => view({ busy: ++loads < 3 }) });
    expect(await screen.findByRole("button", { name: "正在处理…" })).toBeDisabled();
    await tick(1800);
    await tick(1800);
    await waitFor(() => expect(screen.getByRole("button", { name: "立即生成" })).toBeEnabled());
    expect(bridge.callsOf("get_image_project")).toHaveLength(3);
    await waitFor(() => expect(cloud.callsTo("GET /billing/entitlement")).toHaveLength(1));
  });

  it("exports the shown output, and shows the core's words when it cannot", async () => {
    let exports = 0;
    const { bridge, u } = openPage({
      get_image_project: () => view({ outputs: [output("b"), output("a")] }),
      export_project_image: () => {
        exports += 1;
        if (exports === 2) throw { message: "生成图片不存在", code: "not_found" };
        return "/home/me/图片/夏日海报.png";
      },
    });
    await u.click(await screen.findByRole("button", { name: "导出图片" }));
    await waitFor(() => expect(toastTexts()).toContain("success:图片已导出"));
    expect(bridge.callsOf("export_project_image")[0]).toMatchObject({ projectId: "p-img", outputId: "b" });
    await waitFor(() => expect(screen.getByRole("button", { name: "导出图片" })).toBeEnabled());
    await u.click(screen.getByRole("button", { name: "导出图片" }));
    await waitFor(() => expect(toastTexts()).toContain("error:生成图片不存在"));
  });

  it("a failed load offers a retry", async () => {
    let loads = 0;
    const { u } = openPage({
      get_image_project: () => {
        loads += 1;
        if (loads === 1) throw { message: "图片项目不存在", code: "not_found" };
        return view();
      },
    });
    expect(await screen.findByText("图片项目不存在")).toBeInTheDocument();
    await u.click(screen.getByRole("button", { name: "重试" }));
    expect(await screen.findByLabelText("生图指令")).toHaveValue("海边的冰淇淋车");
  });

  it("without a project id goes back to the image projects", async () => {
    openPage({}, "/projects/image-creation");
    await waitFor(() => expect(screen.getByTestId("location")).toHaveTextContent("/projects?tab=image"));
  });
});
