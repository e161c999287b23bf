import { act, renderHook } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { useShotText } from "./useShotEditing";

describe("a shot card's text", () => {
  it("takes a record written elsewhere unless something typed is unsaved", () => {
    const noSave = () => undefined;
    const { result, rerender } = renderHook(
      ({ content }) => useShotText("a", content, (c) => ({ content: c }), noSave),
      {
        initialProps: { content: "雨夜" },
      },
    );
    rerender({ content: "改写后的雨夜" });
    expect(result.current.value).toBe("改写后的雨夜");

    act(() => result.current.change("正在输入"));
    rerender({ content: "又一次改写" });
    expect(result.current.value).toBe("正在输入");
  });
});
