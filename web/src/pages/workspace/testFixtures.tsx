import userEvent from "@testing-library/user-event";
import { onTestFinished, vi } from "vitest";
import { setTokens } from "../../ipc";
import type { CharacterOut, JobOut, ProjectOut, ShotOut, StyleOut } from "../../ipc/commands";
import { getSnapshot, subscribe } from "../../ipc/notices";
import { FakeBridge, type CoreHandlers } from "../../test/fakeBridge";
import { FakeCloud, makeToken } from "../../test/fakeCloud";
import { renderInShell } from "../../test/renderShell";
import { WorkspacePage } from "./WorkspacePage";

export const STYLE: StyleOut = {
  id: "style-1",
  name: "水彩",
  prompt: "水彩",
  preview_storage_key: null,
  type: "system",
  status: "active",
  error: null,
  editable: false,
};

export function project(fields: Partial<ProjectOut> = {}): ProjectOut {
  return {
    id: "p-1",
    name: "雨夜",
    script: "少年醒来，窗外下着雨。",
    status: "draft",
    style_id: STYLE.id,
    style_name: STYLE.name,
    narrator_voice_id: null,
    aspect_ratio: "16:9",
    type: "comic",
    shot_count: 0,
    cover_storage_key: null,
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
    ...fields,
  };
}

export function shot(fields: Partial<ShotOut> & { id: string }): ShotOut {
  return {
    project_id: "p-1",
    index: 0,
    content: `${fields.id} 的画面`,
    prompt: null,
    style_hint: null,
    style_id: null,
    style_name: null,
    status: "pending",
    character_ids: [],
    characters: [],
    selected_image_storage_key: null,
    image_count: 0,
    act_index: null,
    act_title: null,
    act_scene: null,
    act_mood: null,
    shot_size: null,
    camera: null,
    audio: null,
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
    ...fields,
  };
}

export function character(fields: Partial<CharacterOut> & { id: string }): CharacterOut {
  return {
    name: fields.id,
    appearance: "",
    kind: "person",
    voice_id: null,
    primary_image: null,
    image_count: 1,
    status: "active",
    ...fields,
  };
}

export function job(fields: Partial<JobOut> & { id: string }): JobOut {
  return {
    type: "split",
    status: "running",
    total: 0,
    done: 0,
    failed: 0,
    results: {},
    error: null,
    created_at: "",
    ...fields,
  };
}

export const USER = {
  id: "user-1",
  phone: "13800001234",
  nickname: "小明",
  entitlement: {
    balance_fen: 100,
    pricing: { image_per_image_fen: 10, video_segment_seconds: 15, video_per_segment_fen: { "720p": 150 } },
  },
};

// A signed-in user whose workspace answers the given commands.
export function signedIn(bridge: FakeBridge): { bridge: FakeBridge; cloud: FakeCloud } {
  const cloud = new FakeCloud()
    .on("GET /auth/me", { body: USER })
    .on("GET /billing/entitlement", { body: USER.entitlement })
    .on("GET /voices", { body: [] })
    .install();
  bridge.install();
  setTokens(makeToken(3600), "refresh");
  return { bridge, cloud };
}

export const toastTexts = () => getSnapshot().toasts.map((toast) => `${toast.type}:${toast.message}`);

// Every toast shown from now on, also those that closed themselves meanwhile.
export function recordToasts(): () => string[] {
  const seen = new Map<number, string>();
  onTestFinished(
    subscribe(() => {
      for (const toast of getSnapshot().toasts) seen.set(toast.id, `${toast.type}:${toast.message}`);
    }),
  );
  return () => [...seen.values()];
}

export const typist = () => userEvent.setup({ advanceTimers: vi.advanceTimersByTime, delay: null });

// The workspace page of project p-1 over a core that answers the storyboard's loads, and these.
export function openWorkspace(handlers: CoreHandlers = {}, path = "/projects/workspace?id=p-1") {
  const bridge = new FakeBridge();
  const answers: CoreHandlers = {
    get_project: () => project(),
    list_shots: () => [],
    list_characters: () => [],
    list_styles: () => [STYLE],
    list_active_jobs: () => [],
    ...handlers,
  };
  bridge.onAll(answers);
  const { cloud } = signedIn(bridge);
  const view = renderInShell(<WorkspacePage />, path);
  return { bridge, cloud, view };
}
