import type { BridgeCall } from "../ipc/bridge";

// Stands in for the window's bridge: answers commands with the shell's reply envelopes.
type Args = Record<string, unknown>;
// Return a value (a Uint8Array answers as bytes); throw {message, code} for an AppError or a
// string for the framework's plain-text refusal.
export type CoreHandler = (args: Args) => unknown;
// A fixture's answers by command.
export type CoreHandlers = Partial<Record<BridgeCall, CoreHandler>>;

export interface CoreCall {
  cmd: BridgeCall;
  args: Args;
}

export class FakeBridge {
  readonly calls: CoreCall[] = [];
  private readonly handlers = new Map<BridgeCall, CoreHandler>();
  private nextSession = 1;

  constructor() {
    this.on("open_workspace", () => ({ session_id: `ws-${this.nextSession++}`, offer_import: false }));
    this.on("close_workspace", () => null);
  }

  on(cmd: BridgeCall, handler: CoreHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  onAll(handlers: CoreHandlers): this {
    for (const [cmd, handler] of Object.entries(handlers)) if (handler) this.on(cmd as BridgeCall, handler);
    return this;
  }

  callsOf(cmd: BridgeCall): Args[] {
    return this.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  install(): this {
    window.webkit = { messageHandlers: { kivo: { postMessage: (message) => this.reply(message.cmd, message.args) } } };
    return this;
  }

  private async reply(cmd: string, args: Args): Promise<unknown> {
    this.calls.push({ cmd: cmd as BridgeCall, args: structuredClone(args) });
    const handler = this.handlers.get(cmd as BridgeCall);
    if (!handler) return { ok: false, text: `command ${cmd} not found` };
    try {
      const value = await handler(args);
      if (value instanceof Uint8Array) return { ok: true, bytes: btoa(String.fromCharCode(...value)) };
      return JSON.stringify({ ok: true, value: value ?? null });
    } catch (failure) {
      if (typeof failure === "string") return { ok: false, text: failure };
      return { ok: false, error: failure };
    }
  }
}

export function uninstallBridge(): void {
  delete window.webkit;
}
