import { useCallback, useState } from "react";
import { errorText, toastError } from "../../features/errorText";
import { INSUFFICIENT_BALANCE_MESSAGE, isInsufficientBalanceError } from "../../ipc";
import {
  createStyle,
  deleteStyle,
  finalizeStyle,
  listStyles,
  regenerateStylePreview,
  type StyleOut,
} from "../../ipc/commands";
import { emitToast } from "../../ipc/notices";
import { useConfirm } from "../../shell/notices";
import { useTrackedList } from "../library/useTrackedList";
import type { StyleActions } from "./StyleCards";

const UNNAMED_STYLE = "未命名画风";

const failed = (error: unknown) => toastError(errorText(error, "操作失败"));

function announceFinished(finished: StyleOut[]) {
  for (const style of finished) {
    if (style.status === "failed") {
      const error = style.error ?? "";
      emitToast({
        type: "error",
        message: isInsufficientBalanceError(error)
          ? INSUFFICIENT_BALANCE_MESSAGE
          : `「${style.name}」预览生成失败：${error || "未知错误"}`,
      });
    } else {
      emitToast({ type: "success", message: `「${style.name}」预览已生成，请在卡片上保存` });
    }
  }
}

// The style library: the list followed while previews are drawn, the new-style form and what
// each card can do.
export function useStyleLibrary(onEdit: (styleId: string) => void) {
  const confirm = useConfirm();
  const [prompt, setPrompt] = useState("");
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);

  const fetch = useCallback(async () => ({ items: await listStyles() }), []);
  const { items, load, change, put } = useTrackedList({ enabled: true, fetch, announce: announceFinished });

  const create = async () => {
    if (creating) return;
    const text = prompt.trim();
    if (!text) {
      emitToast({ type: "error", message: "请输入画风提示词" });
      return;
    }
    setCreating(true);
    try {
      const body = { name: name.trim() || UNNAMED_STYLE, prompt: text };
      const record = await createStyle(body);
      put(record);
      setPrompt("");
      setName("");
    } catch (error) {
      failed(error);
    } finally {
      setCreating(false);
    }
  };

  const actions: StyleActions = {
    onSave: async (style, typed) => {
      const trimmed = typed.trim();
      try {
        const record = await finalizeStyle(style.id, trimmed);
        put(record);
        emitToast({ type: "success", message: "画风已保存" });
      } catch (error) {
        failed(error);
      }
    },
    onRegenerate: async (style) => {
      try {
        put(await regenerateStylePreview(style.id));
      } catch (error) {
        failed(error);
      }
    },
    onEdit: (style) => onEdit(style.id),
    onDelete: async (style) => {
      const ok = await confirm({
        title: "删除画风",
        message: "删除该自定义画风？",
        confirmText: "删除",
        cancelText: "取消",
        danger: true,
      });
      if (!ok) return;
      try {
        await deleteStyle(style.id);
        change((current) => current.filter((item) => item.id !== style.id));
      } catch (error) {
        failed(error);
      }
    },
  };

  return { items, load, prompt, setPrompt, name, setName, creating, create, actions };
}
