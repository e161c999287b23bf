// The window's updater and process plug-ins, reached through the bridge beside the core's
// commands: check (none, or a newer version with its release notes), download_and_install of
// what the check found, and restart.
import { callCore, hasBridge } from "../ipc/bridge";

export interface Update {
  version: string;
  body: string | null;
  downloadAndInstall(): Promise<void>;
}

export const inAppWindow = hasBridge;

export async function check(): Promise<Update | null> {
  const found = await callCore("plugin:updater|check", {});
  if (typeof found !== "object" || found === null) return null;
  const { version, body } = found as { version?: unknown; body?: unknown };
  if (typeof version !== "string") return null;
  return {
    version,
    body: typeof body === "string" ? body : null,
    downloadAndInstall: async () => {
      await callCore("plugin:updater|download_and_install", { version });
    },
  };
}

export async function relaunch(): Promise<void> {
  await callCore("plugin:process|restart", {});
}
