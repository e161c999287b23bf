import { useEffect, useRef } from "react";
import { UsersIcon } from "../../../features/icons";

export function RewriteNoticeDialog({ label, onClose }: { label: string; onClose: () => void }) {
  const dialog = useRef<HTMLDialogElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return undefined;
    if (typeof element.showModal === "function") element.showModal();
    else element.setAttribute("open", "");
    button.current?.focus();
    return () => {
      if (typeof element.close === "function") element.close();
      else element.removeAttribute("open");
    };
  }, []);

  return (
    <dialog
      ref={dialog}
      className="picker-dialog rewrite-notice"
      aria-labelledby="rewrite-notice-title"
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
      onKeyDown={(event) => {
        if (event.key !== "Escape") return;
        event.preventDefault();
        onClose();
      }}
    >
      <div className="picker-dialog-panel">
        <header className="rewrite-notice-header">
          <UsersIcon className="rewrite-notice-icon" />
          <h2 id="rewrite-notice-title" className="modal-title">
            请重新选择角色
          </h2>
        </header>
        <p className="modal-text">
          {label}脚本已改写并替换。请对照新脚本重新选择该幕的角色，再到「视频分段」重新生成视频。
        </p>
        <div className="modal-actions">
          <button ref={button} type="button" className="btn btn-primary" onClick={onClose}>
            我知道了
          </button>
        </div>
      </div>
    </dialog>
  );
}
