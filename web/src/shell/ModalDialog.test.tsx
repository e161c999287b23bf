import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { ImagePreview } from "../features/ImagePreview";
import { emitConfirm } from "../ipc/notices";
import { RewriteNoticeDialog } from "../pages/workspace/rewrite/RewriteNoticeDialog";
import { FeedbackProvider } from "./FeedbackProvider";
import { PickerDialog } from "./PickerDialog";

// A page with a button that opens `dialog`, and one more button behind it.
function Opener({ dialog }: { dialog: (close: () => void) => ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <FeedbackProvider>
      <button type="button" onClick={() => setOpen(true)}>
        打开
      </button>
      <button type="button">页面按钮</button>
      {open && dialog(() => setOpen(false))}
    </FeedbackProvider>
  );
}

const IMAGES = [
  { url: "data:image/png;base64,", alt: "一" },
  { url: "data:image/png;base64,", alt: "二" },
];

// Each dialog of the pages: its name, the element that has the focus once it opens, and whether
// Escape closes it.
const DIALOGS: [string, (close: () => void) => ReactNode, string, string, boolean][] = [
  [
    "a picker",
    (close) => (
      <PickerDialog title="选择画风" onClose={close}>
        <button type="button">水彩</button>
      </PickerDialog>
    ),
    "选择画风",
    "关闭",
    true,
  ],
  [
    "a picker while it saves",
    (close) => (
      <PickerDialog title="选择画风" saving onClose={close}>
        <button type="button">水彩</button>
      </PickerDialog>
    ),
    "选择画风",
    "水彩",
    false,
  ],
  [
    "the rewrite notice",
    (close) => <RewriteNoticeDialog label="第一幕" onClose={close} />,
    "请重新选择角色",
    "我知道了",
    true,
  ],
  [
    "the image preview",
    (close) => <ImagePreview images={IMAGES} index={0} onClose={close} onIndex={() => undefined} />,
    "图片预览",
    "关闭",
    true,
  ],
];

describe("modal dialogs", () => {
  it.each(DIALOGS)(
    "%s is named by its title, takes the focus, keeps Tab inside and gives it back",
    async (_, dialog, name, first, escapes) => {
      const user = userEvent.setup();
      render(<Opener dialog={dialog} />);
      const opener = screen.getByRole("button", { name: "打开" });
      await user.click(opener);
      const shown = screen.getByRole("dialog", { name });
      expect(shown).toHaveAttribute("aria-modal", "true");
      expect(document.activeElement).toHaveAccessibleName(first);

      const inside = new Set<Element | null>();
      for (let i = 0; i < 8; i += 1) {
        await user.tab();
        inside.add(document.activeElement);
      }
      await user.tab({ shift: true });
      inside.add(document.activeElement);
      for (const element of inside) expect(shown.contains(element)).toBe(true);

      await user.keyboard("{Escape}");
      if (!escapes) {
        expect(screen.getByRole("dialog", { name })).toBeInTheDocument();
        return;
      }
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(document.activeElement).toBe(opener);
    },
  );

  it("takes keys and the focus only in the dialog on top", async () => {
    const user = userEvent.setup();
    const closeLower = vi.fn();
    render(
      <FeedbackProvider>
        <PickerDialog title="下层" onClose={closeLower}>
          <button type="button">下层按钮</button>
        </PickerDialog>
      </FeedbackProvider>,
    );
    const lower = screen.getByRole("button", { name: "下层按钮" });
    let answer: Promise<boolean> | undefined;
    act(() => {
      answer = emitConfirm({ title: "确认删除？", message: "", confirmText: "删除", cancelText: "取消", danger: true });
    });
    const confirm = await screen.findByRole("alertdialog", { name: "确认删除？" });
    expect(document.activeElement).toHaveAccessibleName("取消");
    act(() => lower.focus());
    expect(confirm.contains(document.activeElement)).toBe(true);

    await user.keyboard("{Escape}");
    await expect(answer).resolves.toBe(false);
    expect(closeLower).not.toHaveBeenCalled();
    await waitFor(() =>
      expect(screen.getByRole("dialog", { name: "下层" }).contains(document.activeElement)).toBe(true),
    );
    await user.keyboard("{Escape}");
    expect(closeLower).toHaveBeenCalledTimes(1);
  });

  it("closes on a click beside the panel, not on a drag that ends there", async () => {
    const user = userEvent.setup();
    const close = vi.fn();
    render(
      <PickerDialog title="选择画风" onClose={close}>
        <button type="button">水彩</button>
      </PickerDialog>,
    );
    const layer = document.querySelector(".picker-dialog") as Element;
    await user.pointer([
      { keys: "[MouseLeft>]", target: screen.getByRole("button", { name: "水彩" }) },
      { keys: "[/MouseLeft]", target: layer },
    ]);
    expect(close).not.toHaveBeenCalled();
    await user.click(layer);
    expect(close).toHaveBeenCalledTimes(1);
  });

  it("steps through the preview with the arrow keys", async () => {
    const user = userEvent.setup();
    const onIndex = vi.fn();
    render(<ImagePreview images={IMAGES} index={0} onClose={() => undefined} onIndex={onIndex} />);
    await user.keyboard("{ArrowLeft}{ArrowRight}");
    expect(onIndex.mock.calls).toEqual([[1], [1]]);
  });
});
