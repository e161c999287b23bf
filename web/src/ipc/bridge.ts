// Transport to the native core. The window's shell installs, at document start:
//   window.webkit.messageHandlers.kivo.postMessage({cmd, args}) -> Promise of the reply envelope
//     (an object parsed from the core's JSON text, or that text): {"ok":true,"value":…}
//     | {"ok":true,"bytes":"<base64>"} | {"ok":false,"error":{"message","code"}}
//     | {"ok":false,"text":"…"}
//   A Uint8Array argument goes as one canonical Base64 text, which the core reads as the bytes.
//   window.__kivoMediaBase (optional): origin of the loopback server that plays .mp4 files
// and delivers core events by calling window.__kivoEmit(name, payload), defined below.

import type { CommandName } from "./commandTable";

// A command of the core's table, or one of the shell's own operations.
export type BridgeCall = CommandName | `plugin:${string}`;

type Envelope =
  | { ok: true; value?: unknown; bytes?: string }
  | { ok: false; error?: { message?: unknown; code?: unknown }; text?: unknown };

interface MessageHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kivo?: MessageHandler } };
    __kivoMediaBase?: string;
    __kivoEmit?: (name: string, payload: unknown) => void;
  }
}

export const MALFORMED_REPLY = "本地程序的应答无法识别";

function handler(): MessageHandler | undefined {
  return window.webkit?.messageHandlers?.kivo;
}

export function hasBridge(): boolean {
  return handler() !== undefined;
}

// The web view's own encoder where it has one; elsewhere (the component tests) btoa in chunks
// small enough to spread as arguments.
function encodeBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (native) return native.call(bytes);
  const CHUNK = 0x8000;
  let binary = "";
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(binary);
}

// As an array of numbers the bytes are up to four characters of JSON each and millions of values
// for both sides to write and read; as Base64 they are one string a third longer than the bytes.
function wireArguments(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) out[key] = value instanceof Uint8Array ? encodeBase64(value) : value;
  return out;
}

function decodeBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function parseEnvelope(reply: unknown): Envelope | null {
  let value = reply;
  if (typeof value === "string") {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== "object" || value === null || typeof (value as Envelope).ok !== "boolean") return null;
  return value as Envelope;
}

// Resolves with the command's value (a Uint8Array for byte answers). Rejects with the core's error
// as a plain object {message, code}, or with the framework's refusal as plain text.
export async function callCore(cmd: BridgeCall, args: Record<string, unknown>): Promise<unknown> {
  const target = handler();
  if (!target) throw MALFORMED_REPLY;
  const envelope = parseEnvelope(await target.postMessage({ cmd, args: wireArguments(args) }));
  if (!envelope) throw MALFORMED_REPLY;
  if (envelope.ok) {
    if (typeof envelope.bytes === "string") return decodeBase64(envelope.bytes);
    return envelope.value ?? null;
  }
  if (envelope.error && typeof envelope.error === "object") {
    const { message, code } = envelope.error;
    throw {
      message: typeof message === "string" ? message : "",
      ...(typeof code === "string" ? { code } : {}),
    };
  }
  throw typeof envelope.text === "string" ? envelope.text : MALFORMED_REPLY;
}

export function mediaBase(): string | undefined {
  return window.__kivoMediaBase;
}

type Listener = (payload: unknown) => void;
const listeners = new Map<string, Set<Listener>>();

window.__kivoEmit = (name, payload) => {
  for (const listener of [...(listeners.get(name) ?? [])]) listener(payload);
};

export function listen(name: string, listener: Listener): () => void {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(name);
  };
}
