import { useCallback, useState } from "react";
import { INSUFFICIENT_BALANCE_MESSAGE, isInsufficientBalanceError } from "../../ipc";
import { createStyle, deleteStyle, finalizeStyle, listStyles, regenerateStylePreview, type StyleOut } from "../../ipc/commands";
import { emitToast } from "../../ipc/notices";
import { errorText, toastError } from "../../features/errorText";
import { useConfirm } from "../../shell/notices";
import { PageHeader } from "../../shell/PageHeader";
import { GENERATING, useTrackedList } from "../library/useTrackedList";
import { SignedInOnly } from "../library/SignedInOnly";
import { LabeledField } from "../library/LabeledField";
import { FailedStyleCard, GeneratingStyleCard, PendingStyleCard, StyleCard, type StyleActions } from "./StyleCards";
import { StyleEditor } from "./StyleEditor";
import "../library/library.css";

const UNNAMED_STYLE = "未命名画风";

const failed = (error: unknown) => toastError(errorText(error, "操作失败"));

function announceFinished(finished: StyleOut[]) {
  for (const style of finished) {
    if (style.status === "failed") {
      const error = style.error ?? "";
      emitToast({
        type: "error",
        message: isInsufficientBalanceError(error) ? INSUFFICIENT_BALANCE_MESSAGE : `「${style.name}」预览生成失败：${error || "未知错误"}`,
      });
    } else {
      emitToast({ type: "success", message: `「${style.name}」预览已生成，请在卡片上保存` });
    }
  }
}

function StyleItem({ style, actions }: { style: StyleOut; actions: StyleActions }) {
  const props = { style, ...actions };
  if (style.status === GENERATING) return <GeneratingStyleCard {...props} />;
  if (style.status === "pending") return <PendingStyleCard {...props} />;
  if (style.status === "failed") return <FailedStyleCard {...props} />;
  return <StyleCard {...props} />;
}

function StyleLibrary() {
  const confirm = useConfirm();
  const [prompt, setPrompt] = useState("");
  const [name, setName] = useState("");
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);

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
    onEdit: (style) => setEditing(style.id),
    onDelete: async (style) => {
      const ok = await confirm({ title: "删除画风", message: "删除该自定义画风？", confirmText: "删除", cancelText: "取消", danger: true });
      if (!ok) return;
      try {
        await deleteStyle(style.id);
        change((current) => current.filter((item) => item.id !== style.id));
      } catch (error) {
        failed(error);
      }
    },
  };

  return (
    <div className="page">
      <PageHeader title="画风库" description="系统预设不可改；自定义可编辑/删除，生图时绑定使用。" />
      <div className="library-layout">
        <aside className="library-side">
          <form
            className="card library-card library-create"
            onSubmit={(event) => {
              event.preventDefault();
              void create();
            }}
          >
            <h2 className="card-title">新建画风</h2>
            <LabeledField id="new-style-prompt" label="提示词">
              <textarea
                id="new-style-prompt"
                className="input textarea"
                rows={5}
                placeholder="如：水彩，暖色调，手绘质感，柔和光影"
                value={prompt}
                disabled={creating}
                onChange={(e) => setPrompt(e.target.value)}
              />
            </LabeledField>
            <LabeledField id="new-style-name" label="命名">
              <input
                id="new-style-name"
                className="input"
                placeholder="画风名称（可留空）"
                value={name}
                disabled={creating}
                onChange={(e) => setName(e.target.value)}
              />
            </LabeledField>
            <button type="submit" className="btn btn-primary btn-block" disabled={creating}>
              {creating ? "创建中…" : "新建画风"}
            </button>
            <p className="field-help">创建后自动生成预览，完成后在卡片上保存；期间可继续创建下一个。</p>
          </form>
        </aside>
        <section className="library-list" aria-label="画风列表">
          {items === null ? (
            <p className="library-empty">加载中…</p>
          ) : (
            <div className="library-grid">
              {items.map((style) =>
                style.id === editing ? (
                  <StyleEditor
                    key={style.id}
                    style={style}
                    onClose={() => {
                      setEditing(null);
                      void load();
                    }}
                  />
                ) : (
                  <StyleItem key={style.id} style={style} actions={actions} />
                ),
              )}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}

export function StylesPage() {
  return (
    <SignedInOnly>
      <StyleLibrary />
    </SignedInOnly>
  );
}
