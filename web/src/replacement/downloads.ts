import { getAuthSessionId } from "../ipc";
import { downloadReplacementVideo } from "../ipc/commands";

const pendingDownloads = new Map<string, Promise<void>>();

// The preview and the export of one result share a download that is already on its way.
export function downloadReplacementResult(clipId: string, taskId: string, matchSourceDuration = false): Promise<void> {
  const key = `${getAuthSessionId()}:${clipId}:${taskId}:${matchSourceDuration}`;
  const pending = pendingDownloads.get(key);
  if (pending) return pending;
  const download = downloadReplacementVideo(clipId, taskId, matchSourceDuration);
  pendingDownloads.set(key, download);
  const forget = () => {
    if (pendingDownloads.get(key) === download) pendingDownloads.delete(key);
  };
  download.then(forget, forget);
  return download;
}
