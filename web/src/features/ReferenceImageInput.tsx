import { useEffect, useRef, useState } from "react";
import { emitToast } from "../ipc/notices";
import { CloseIcon } from "../shell/icons";
import { UploadIcon } from "./icons";
import { isAcceptableFile, MAX_REFERENCE_SOURCES, REFERENCE_ACCEPT, type ReferenceSource } from "./referenceSources";
import "./features.css";

interface ReferenceImageInputProps {
  sources: readonly ReferenceSource[];
  onChange: (sources: ReferenceSource[]) => void;
  disabled?: boolean;
  clothing?: boolean;
  standalone?: boolean;
}

function useSourceUrl(source: ReferenceSource): string | null {
  const [url, setUrl] = useState<string | null>(typeof source === "string" ? source : null);
  useEffect(() => {
    if (typeof source === "string") {
      setUrl(source);
      return undefined;
    }
    const objectUrl = URL.createObjectURL(source);
    setUrl(objectUrl);
    return () => URL.revokeObjectURL(objectUrl);
  }, [source]);
  return url;
}

function Thumbnail({ source, alt }: { source: ReferenceSource; alt: string }) {
  const url = useSourceUrl(source);
  return url ? (
    <img className="reference-thumb-image" src={url} alt={alt} />
  ) : (
    <span className="reference-thumb-image" />
  );
}

function helpText(clothing: boolean, standalone: boolean): string {
  if (standalone) return "添加参考图后按图生图生成。";
  if (clothing) return "上传同款服饰的不同角度。人物外貌以文字描述为准。";
  return "画面有多个商品时，请先裁出目标产品。";
}

export function ReferenceImageInput({
  sources,
  onChange,
  disabled = false,
  clothing = false,
  standalone = false,
}: ReferenceImageInputProps) {
  const chooser = useRef<HTMLInputElement>(null);
  const label = clothing ? "服饰参考图" : "参考图";
  const optional = clothing || standalone;
  const full = sources.length >= MAX_REFERENCE_SOURCES;

  const choose = (files: File[]) => {
    if (sources.length + files.length > MAX_REFERENCE_SOURCES) {
      emitToast({ type: "error", message: `最多上传 ${MAX_REFERENCE_SOURCES} 张${optional ? label : "产品参考图"}` });
      return;
    }
    if (!files.every(isAcceptableFile)) {
      emitToast({ type: "error", message: "请选择单张不超过 10 MB 的 JPG、PNG 或 WebP 图片" });
      return;
    }
    onChange([...sources, ...files]);
  };

  const moveToFront = (index: number) => onChange([sources[index], ...sources.filter((_, i) => i !== index)]);
  const remove = (index: number) => onChange(sources.filter((_, i) => i !== index));

  return (
    <div className="field">
      <span className="field-label">
        {label}（{optional ? "可选，" : ""}
        {sources.length} / {MAX_REFERENCE_SOURCES}）
      </span>
      {sources.length > 0 && (
        <ul className="reference-grid">
          {sources.map((source, index) => (
            <li
              key={
                typeof source === "string" ? `${index}:${source.slice(-24)}` : `${index}:${source.name}:${source.size}`
              }
              className="reference-thumb"
            >
              <Thumbnail source={source} alt={`${label} ${index + 1}`} />
              {index === 0 ? (
                <span className="badge reference-main-badge">主参考</span>
              ) : (
                <button
                  type="button"
                  className="reference-make-main"
                  aria-label={`将参考图 ${index + 1} 设为主参考`}
                  disabled={disabled}
                  onClick={() => moveToFront(index)}
                >
                  设为主参考
                </button>
              )}
              <button
                type="button"
                className="reference-remove"
                aria-label={`移除参考图 ${index + 1}`}
                disabled={disabled}
                onClick={() => remove(index)}
              >
                <CloseIcon />
              </button>
            </li>
          ))}
        </ul>
      )}
      <button
        type="button"
        className="btn btn-outline btn-sm reference-add"
        disabled={disabled || full}
        onClick={() => chooser.current?.click()}
      >
        <UploadIcon />
        添加{label}
      </button>
      <input
        ref={chooser}
        type="file"
        hidden
        multiple
        accept={REFERENCE_ACCEPT}
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = "";
          if (files.length > 0) choose(files);
        }}
      />
      <p className="field-help">{helpText(clothing, standalone)}</p>
    </div>
  );
}
