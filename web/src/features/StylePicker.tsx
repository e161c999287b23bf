import { useState } from "react";
import { ApiError, assetUrl } from "../ipc";
import { PickerDialog } from "../shell/PickerDialog";
import { PickerTrigger } from "../shell/PickerTrigger";
import { ImageOffIcon } from "./icons";
import type { StyleOut } from "../ipc/commands";
import "./features.css";

interface StylePickerProps {
  id?: string;
  value: string;
  styles: readonly StyleOut[];
  onChange: (styleId: string) => Promise<void> | void;
  disabled?: boolean;
}

function StylePreview({ style }: { style: StyleOut }) {
  const [broken, setBroken] = useState(false);
  const url = assetUrl(style.preview_storage_key);
  if (!url || broken) {
    return (
      <span className="style-option-preview is-empty">
        <ImageOffIcon />
      </span>
    );
  }
  return <img className="style-option-preview" src={url} alt="" onError={() => setBroken(true)} />;
}

export function StylePicker({ id, value, styles, onChange, disabled }: StylePickerProps) {
  const [open, setOpen] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const chosen = styles.find((style) => style.id === value);

  const choose = async (styleId: string) => {
    setError(null);
    setSaving(true);
    try {
      await onChange(styleId);
      setOpen(false);
    } catch (failure) {
      setError(failure instanceof ApiError && failure.message ? failure.message : "保存画风失败，请重试");
    } finally {
      setSaving(false);
    }
  };

  return (
    <>
      <PickerTrigger
        id={id}
        label="画风"
        value={chosen ? chosen.name : "请选择画风"}
        open={open}
        disabled={disabled}
        onOpen={() => {
          setError(null);
          setOpen(true);
        }}
      />
      {open && (
        <PickerDialog title="选择画风" saving={saving} onClose={() => setOpen(false)}>
          {styles.length === 0 ? (
            <p className="picker-empty">暂无可用画风</p>
          ) : (
            <ul className="style-options">
              {styles.map((style) => {
                const selected = style.id === value;
                return (
                  <li key={style.id} className={`style-option${selected ? " is-selected" : ""}`}>
                    <StylePreview style={style} />
                    <div className="style-option-text">
                      <span className="style-option-name" title={style.name}>
                        {style.name}
                      </span>
                      {style.type === "system" && <span className="muted-line">预设</span>}
                    </div>
                    <button
                      type="button"
                      className={`btn btn-sm ${selected ? "btn-outline" : "btn-primary"}`}
                      aria-label={`${selected ? "已选择" : "选择"}${style.name}`}
                      disabled={saving || selected}
                      onClick={() => void choose(style.id)}
                    >
                      {selected ? "已选择" : "选择"}
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
        </PickerDialog>
      )}
    </>
  );
}
