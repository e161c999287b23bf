import { useEffect, useRef, useState } from "react";
import { dismissToast } from "../ipc";
import { CloseIcon, DownloadIcon, Spinner } from "./icons";
import { ModalDialog } from "./ModalDialog";
import { useToast } from "./notices";
import { check, inAppWindow, relaunch, type Update } from "./updater";

const RESTART_DELAY_MS = 1200;

// Looks for a newer version once per page load (the layout lives as long as the page) and
// offers it in a dialog; a check that fails for any reason shows nothing.
export function UpdateChecker() {
  const started = useRef(false);
  const [update, setUpdate] = useState<Update | null>(null);
  const [open, setOpen] = useState(false);
  const [updating, setUpdating] = useState(false);
  const { success, error, info } = useToast();

  useEffect(() => {
    if (started.current || !inAppWindow()) return;
    started.current = true;
    check().then(
      (found) => {
        if (!found) return;
        setUpdate(found);
        setOpen(true);
      },
      () => undefined,
    );
  }, []);

  const close = () => {
    if (!updating) setOpen(false);
  };

  const install = async () => {
    if (!update || updating) return;
    setUpdating(true);
    const downloading = info("正在下载更新…", { duration: 0 });
    try {
      await update.downloadAndInstall();
    } catch {
      dismissToast(downloading);
      error("下载失败，请稍后重试", { duration: 4000 });
      setUpdating(false);
      return;
    }
    dismissToast(downloading);
    success("下载完成，即将重启…", { duration: 3000 });
    await new Promise((done) => setTimeout(done, RESTART_DELAY_MS));
    await relaunch().catch(() => undefined);
  };

  if (!open || !update) return null;
  return (
    <ModalDialog
      layerClassName="modal-backdrop update-layer"
      className="modal-card update-card"
      onClose={close}
      title={(titleId) => (
        <header className="update-header">
          <h2 id={titleId} className="modal-title update-title">
            <DownloadIcon className="update-title-icon" />
            发现新版本
          </h2>
          {!updating && (
            <button type="button" className="icon-btn" aria-label="关闭" onClick={close}>
              <CloseIcon />
            </button>
          )}
        </header>
      )}
    >
      <p className="modal-text">新版本 v{update.version} 已发布，建议立即更新。</p>
      {update.body && <div className="update-notes">{update.body}</div>}
      <div className="modal-actions">
        <button type="button" className="btn btn-outline" disabled={updating} onClick={close}>
          稍后
        </button>
        <button type="button" className="btn btn-primary" disabled={updating} onClick={() => void install()}>
          {updating ? (
            <>
              <Spinner />
              更新中…
            </>
          ) : (
            "立即更新"
          )}
        </button>
      </div>
    </ModalDialog>
  );
}
