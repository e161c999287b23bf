import { useRef } from "react";
import { UsersIcon } from "../../../features/icons";
import { ModalDialog } from "../../../shell/ModalDialog";

export function RewriteNoticeDialog({ label, onClose }: { label: string; onClose: () => void }) {
  const button = useRef<HTMLButtonElement>(null);

  return (
    <ModalDialog
      layerClassName="picker-dialog rewrite-notice"
      className="picker-dialog-panel"
      onClose={onClose}
      closeBeside={false}
      initialFocus={button}
      title={(titleId) => (
        <header className="rewrite-notice-header">
          <UsersIcon className="rewrite-notice-icon" />
          <h2 id={titleId} className="modal-title">
            请重新选择角色
          </h2>
        </header>
      )}
    >
      <p className="modal-text">
        {label}脚本已改写并替换。请对照新脚本重新选择该幕的角色，再到「视频分段」重新生成视频。
      </p>
      <div className="modal-actions">
        <button ref={button} type="button" className="btn btn-primary" onClick={onClose}>
          我知道了
        </button>
      </div>
    </ModalDialog>
  );
}
