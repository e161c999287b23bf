import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { getSnapshot } from "../ipc/notices";
import { ImagePreview } from "./ImagePreview";
import { ReferenceImageInput } from "./ReferenceImageInput";
import { MAX_REFERENCE_BYTES, readReferenceSources, settledType, type ReferenceSource } from "./referenceSources";
import { deferred, FakeCloud, type CloudAnswer } from "../test/fakeCloud";
import { VoicePicker } from "./VoicePicker";
import { useVoiceCatalog, voiceSelection, type VoiceCatalog } from "./voices";

const file = (name: string, type: string, size = 4) => new File([new Uint8Array(size)], name, { type });

describe("reference files", () => {
  it.each([
    ["photo.JPG", "", "image/jpeg"],
    ["a.webp", "application/octet-stream", "image/webp"],
    ["a.png", "image/pjpeg", "image/jpeg"],
    ["a.gif", "image/gif", null],
    ["a.gif", "", null],
  ])("%s typed %j is taken as %j", (name, type, settled) => {
    expect(settledType({ name, type })).toBe(settled);
  });

  it("reads a file of an unsettled own type as its settled type and passes texts through", async () => {
    const urls = await readReferenceSources(["data:image/png;base64,AA==", file("photo.JPG", "")]);
    expect(urls[0]).toBe("data:image/png;base64,AA==");
    expect(urls[1].startsWith("data:image/jpeg;base64,")).toBe(true);
    await expect(readReferenceSources([file("a.gif", "image/gif")])).rejects.toThrow("参考图仅支持 JPG、PNG 或 WebP");
  });

  function Harness({ initial, standalone }: { initial: ReferenceSource[]; standalone?: boolean }) {
    const [sources, setSources] = useState<ReferenceSource[]>(initial);
    return <ReferenceImageInput sources={sources} onChange={setSources} standalone={standalone} />;
  }

  const choose = (files: File[]) => {
    const input = document.querySelector<HTMLInputElement>('input[type="file"]')!;
    fireEvent.change(input, { target: { files } });
  };
  const errors = () =>
    getSnapshot()
      .toasts.filter((t) => t.type === "error")
      .map((t) => t.message);

  it("refuses more than three sources and files over 10 MiB, takes exactly 10 MiB", () => {
    URL.createObjectURL = vi.fn(() => "blob:thumb");
    URL.revokeObjectURL = vi.fn();
    render(<Harness standalone initial={["data:image/png;base64,AA==", "data:image/png;base64,BB=="]} />);
    choose([file("a.png", "image/png"), file("b.png", "image/png")]);
    expect(errors()).toEqual(["最多上传 3 张参考图"]);
    expect(screen.getByText(/2 \/ 3/)).toBeInTheDocument();

    choose([file("big.png", "image/png", MAX_REFERENCE_BYTES + 1)]);
    expect(errors()).toContain("请选择单张不超过 10 MB 的 JPG、PNG 或 WebP 图片");
    choose([file("edge.png", "image/png", MAX_REFERENCE_BYTES)]);
    expect(screen.getByText(/3 \/ 3/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "添加参考图" })).toBeDisabled();
  });

  it("the product form's own limit names product references, and a later one can become the main one", async () => {
    URL.createObjectURL = vi.fn(() => "blob:thumb");
    URL.revokeObjectURL = vi.fn();
    render(
      <Harness initial={["data:image/png;base64,AA==", "data:image/png;base64,BB==", "data:image/png;base64,CC=="]} />,
    );
    choose([file("a.png", "image/png")]);
    expect(errors()).toEqual(["最多上传 3 张产品参考图"]);
    await userEvent.click(screen.getByRole("button", { name: "将参考图 3 设为主参考" }));
    expect(screen.getAllByRole("img")[0]).toHaveAttribute("src", "data:image/png;base64,CC==");
  });
});

describe("image preview", () => {
  function Harness({ onSelect }: { onSelect: (i: number) => void }) {
    const [index, setIndex] = useState(0);
    const images = [1, 2, 3, 4, 5].map((n) => ({ url: `/img/${n}.png`, alt: `图 ${n}` }));
    return (
      <ImagePreview
        images={images}
        index={index}
        onIndex={setIndex}
        onClose={() => undefined}
        onSelect={onSelect}
        selectLabel="设为主图"
      />
    );
  }

  it("wraps from the first to the last with the left arrow and selects the shown one", async () => {
    const onSelect = vi.fn();
    render(<Harness onSelect={onSelect} />);
    fireEvent.keyDown(window, { key: "ArrowLeft" });
    expect(screen.getByText("5 / 5")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "下一张" }));
    expect(screen.getByText("1 / 5")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "设为主图" }));
    expect(onSelect).toHaveBeenCalledWith(0);
  });
});

describe("voiceSelection", () => {
  const voices = [{ id: "v-1", name: "温柔女声", category: "普通话", gender: "女声", audio_path: "/a.mp3" }];
  it.each([
    [null, "v-1", "已选择", false],
    [voices, "v-1", "温柔女声", false],
    [voices, "v-gone", "音色已失效 请重新选择", true],
    [voices, null, "未选择", false],
  ])("voices %j and id %j show %j", (list, id, status, invalid) => {
    expect(voiceSelection(list, id)).toMatchObject({ status, invalid });
  });
});

describe("the voice catalogue", () => {
  const voice = { id: "v-1", name: "温柔女声", category: "普通话", gender: "男声", audio_path: "/a.mp3" };

  it("asks the cloud once while a load is under way, again once it has ended", async () => {
    const answer = deferred<CloudAnswer>();
    const cloud = new FakeCloud().on("GET /voices", () => answer.promise).install();
    const { result } = renderHook(() => useVoiceCatalog(true));
    act(() => {
      window.dispatchEvent(new Event("focus"));
      void result.current.refresh();
    });
    expect(cloud.callsTo("GET /voices")).toHaveLength(1);
    await act(async () => answer.resolve({ body: [voice] }));
    expect(result.current.voices).toEqual([voice]);
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
    });
    expect(cloud.callsTo("GET /voices")).toHaveLength(2);
  });

  it.each([
    ["is enabled with a chosen voice", "v-1", false, true],
    ["is disabled without a voice", null, false, false],
    ["is disabled while it clears", "v-1", true, false],
  ])("「清除选择」 %s", async (_, value, clearing, enabled) => {
    vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => undefined);
    const catalog: VoiceCatalog = { voices: [voice], failed: false, refresh: async () => undefined };
    const save = deferred<void>();
    render(<VoicePicker label="旁白音色" value={value} catalog={catalog} onChange={() => save.promise} />);
    await userEvent.click(screen.getByRole("button", { name: /^旁白音色，/ }));
    const clear = screen.getByRole("button", { name: "清除选择" });
    if (clearing) await userEvent.click(clear);
    if (enabled) expect(clear).toBeEnabled();
    else expect(clear).toBeDisabled();
  });
});
