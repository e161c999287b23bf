import { screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeCloud } from "../../../test/fakeCloud";
import { openWorkspace, toastTexts, typist } from "../testFixtures";

const EXPORTED = { filename: "雨夜.png", temp_path: "0123456789abcdef0123456789abcdef.png" };

async function openExport(handlers: Parameters<typeof openWorkspace>[0], quota?: (cloud: FakeCloud) => void) {
  const opened = openWorkspace(handlers);
  opened.cloud.on("POST /billing/export-quota/consume", { status: 204 });
  quota?.(opened.cloud);
  const u = typist();
  await u.click(await screen.findByRole("tab", { name: "导出" }));
  return { ...opened, u };
}

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("the comic export", () => {
  it("builds the chosen template, counts it with the billing service and saves it", async () => {
    const { bridge, cloud, u } = await openExport({
      export_comic_strip: () => EXPORTED,
      save_export_file: () => "/home/me/漫画/雨夜.png",
    });
    expect(screen.getByRole("radio", { name: /ZIP 打包/ })).toHaveAttribute("aria-checked", "true");
    await u.click(screen.getByRole("radio", { name: /双列阶梯/ }));
    await u.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(toastTexts()).toContain("success:已导出到：/home/me/漫画/雨夜.png"));
    expect(bridge.callsOf("export_comic_strip")[0]).toMatchObject({ projectId: "p-1", mode: "staircase" });
    expect(cloud.callsTo("POST /billing/export-quota/consume")[0].body).toEqual({
      project_id: "p-1",
      template: "comic-strip",
      mode: "staircase",
    });
    expect(bridge.callsOf("save_export_file")[0]).toMatchObject({ filename: "雨夜.png", tempPath: EXPORTED.temp_path });
    await waitFor(() => expect(screen.getByRole("button", { name: "导出" })).toBeEnabled());
  });

  it("a refused quota call does not stop the export; a closed folder picker ends it without a word", async () => {
    const { bridge, cloud, u } = await openExport(
      { export_zip: () => ({ ...EXPORTED, filename: "雨夜.zip" }), save_export_file: () => null },
      (c) => c.on("POST /billing/export-quota/consume", { status: 503, body: { message: "服务繁忙" } }),
    );
    await u.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(bridge.callsOf("save_export_file")).toHaveLength(1));
    expect(cloud.callsTo("POST /billing/export-quota/consume")[0].body).toEqual({ project_id: "p-1", template: "zip" });
    await waitFor(() => expect(screen.getByRole("button", { name: "导出" })).toBeEnabled());
    expect(toastTexts()).toEqual([]);
  });

  it("shows the cover while it waits for the folder", async () => {
    let answer: (path: string | null) => void = () => undefined;
    const { u } = await openExport({
      export_zip: () => EXPORTED,
      save_export_file: () => new Promise((done) => (answer = done)),
    });
    await u.click(screen.getByRole("button", { name: "导出" }));
    expect(await screen.findByText("正在导出…")).toBeInTheDocument();
    expect(screen.getByText("准备好后请选择保存文件夹")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "导出中…" })).toBeDisabled();
    answer(null);
    await waitFor(() => expect(screen.queryByText("正在导出…")).toBeNull());
  });

  it.each([
    [
      "the core's message when the archive cannot be built",
      { message: "没有可导出的分镜图", code: "no_images" },
      "error:没有可导出的分镜图",
    ],
    [
      "the export's sentence for a dropped call",
      { message: "", code: "cancelled" },
      "error:导出失败，请确认分镜已出图后重试。",
    ],
  ])("a failed build shows %s and asks for no folder", async (_name, failure, toast) => {
    const { bridge, cloud, u } = await openExport({
      export_zip: () => {
        throw failure;
      },
    });
    await u.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(toastTexts()).toContain(toast));
    expect(bridge.callsOf("save_export_file")).toHaveLength(0);
    expect(cloud.callsTo("POST /billing/export-quota/consume")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "导出" })).toBeEnabled();
  });

  it("a failed save shows the core's message", async () => {
    const { u } = await openExport({
      export_zip: () => EXPORTED,
      save_export_file: () => {
        throw { message: "当前工作区的导出文件不存在", code: "not_found" };
      },
    });
    await u.click(screen.getByRole("button", { name: "导出" }));
    await waitFor(() => expect(toastTexts()).toContain("error:当前工作区的导出文件不存在"));
  });
});
