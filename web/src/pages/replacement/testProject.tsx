import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { vi } from "vitest";
import type { Pricing } from "../../auth/types";
import { setTokens } from "../../ipc";
import { getSnapshot } from "../../ipc/notices";
import { initialDraft } from "../../replacement/draft";
import type { ImportedClip, ProjectDraft, Shot } from "../../replacement/types";
import { FakeBridge, type CoreHandlers } from "../../test/fakeBridge";
import { FakeCloud, makeToken } from "../../test/fakeCloud";
import { renderInShell } from "../../test/renderShell";
import { VideoReplacementPage } from "./VideoReplacementPage";

export const CLIP: ImportedClip = {
  id: "0d9f4a52-3c1e-4b8a-9f6d-2a7c5e8b1f30",
  name: "街头.mp4",
  frames: 240,
  width: 1280,
  height: 720,
  cuts: [0, 120],
};

export const PRICING: Pricing = {
  video_replacement_per_duration_fen: { "10": 900 },
  video_replacement_per_second_fen: 100,
};

export function draftOf(fields: Partial<ProjectDraft> = {}, clip: ImportedClip = CLIP): ProjectDraft {
  return { ...initialDraft(clip), ...fields };
}

export const person = (n: number, characterId: string | null = null) => ({
  id: `a0000000-0000-4000-8000-00000000000${n}`,
  name: `人物${n}`,
  characterId,
});

export function markedShots(clip: ImportedClip = CLIP): Shot[] {
  return initialDraft(clip).shots.map((shot, index) =>
    index === 0
      ? { ...shot, marks: [{ frame: 10, box: [0.1, 0.1, 0.4, 0.9], track: 1, person: 1, automatic: true }] }
      : shot,
  );
}

// The core's side of one replacement project: it keeps the last saved draft.
export class ProjectCore {
  stored: ProjectDraft | null;
  saves: ProjectDraft[] = [];
  sourceAvailable = true;
  failSaves = 0;

  constructor(
    readonly bridge: FakeBridge,
    draft: ProjectDraft | null,
  ) {
    this.stored = draft;
    bridge
      .on("get_replacement_project", () => ({
        name: "街头换人",
        draft: this.stored,
        sourceAvailable: this.sourceAvailable,
      }))
      .on("save_replacement_project", ({ draft: saved }) => {
        if (this.failSaves > 0) {
          this.failSaves -= 1;
          throw { message: "项目数据无法保存", code: "error" };
        }
        this.stored = saved as ProjectDraft;
        this.saves.push(this.stored);
        return null;
      })
      .on("replacement_frame", () => new Uint8Array([0xff, 0xd8, 0xff, 0xd9]));
  }
}

export interface Opened {
  core: ProjectCore;
  bridge: FakeBridge;
  cloud: FakeCloud;
}

export function openProject(
  draft: ProjectDraft | null,
  handlers: CoreHandlers = {},
  { balance = 100_000, pricing = PRICING as Pricing, path = "/projects/video-replacement?id=p-1" } = {},
): Opened {
  const entitlement = { balance_fen: balance, pricing };
  const cloud = new FakeCloud()
    .on("GET /auth/me", { body: { id: "user-1", phone: "13800001234", nickname: "小明", entitlement } })
    .on("GET /billing/entitlement", { body: entitlement })
    .install();
  const bridge = new FakeBridge();
  const core = new ProjectCore(bridge, draft);
  bridge.onAll(handlers);
  bridge.install();
  setTokens(makeToken(3600), "refresh");
  renderInShell(<VideoReplacementPage />, path);
  return { core, bridge, cloud };
}

export const typist = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime, delay: null });

export const toastTexts = () => getSnapshot().toasts.map((toast) => `${toast.type}:${toast.message}`);

export async function loaded() {
  await screen.findByRole("heading", { name: "街头换人" });
}

export async function elapse(ms: number) {
  await act(() => vi.advanceTimersByTimeAsync(ms));
}

export function stubObjectUrls() {
  let next = 0;
  const made: string[] = [];
  const revoked: string[] = [];
  vi.stubGlobal(
    "URL",
    Object.assign(URL, {
      createObjectURL: () => {
        const url = `blob:frame-${(next += 1)}`;
        made.push(url);
        return url;
      },
      revokeObjectURL: (url: string) => revoked.push(url),
    }),
  );
  return { made, revoked };
}
