import { useState } from "react";
import type { StyleOut } from "../../ipc/commands";
import { PageHeader } from "../../shell/PageHeader";
import { GENERATING } from "../library/useTrackedList";
import { SignedInOnly } from "../library/SignedInOnly";
import { LabeledField } from "../library/LabeledField";
import { FailedStyleCard, GeneratingStyleCard, PendingStyleCard, StyleCard, type StyleActions } from "./StyleCards";
import { StyleEditor } from "./StyleEditor";
import { useStyleLibrary } from "./useStyleLibrary";
import "../library/library.css";

function StyleItem({ style, actions }: { style: StyleOut; actions: StyleActions }) {
  const props = { style, ...actions };
  if (style.status === GENERATING) return <GeneratingStyleCard {...props} />;
  if (style.status === "pending") return <PendingStyleCard {...props} />;
  if (style.status === "failed") return <FailedStyleCard {...props} />;
  return <StyleCard {...props} />;
}

function StyleLibrary() {
  const [editing, setEditing] = useState<string | null>(null);
  const { items, load, prompt, setPrompt, name, setName, creating, create, actions } = useStyleLibrary(setEditing);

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
