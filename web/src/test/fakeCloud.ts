import { vi } from "vitest";
import { CLOUD_BASE } from "../ipc/config";

export interface CloudCall {
  method: string;
  path: string;
  headers: Headers;
  body: unknown;
  cache?: RequestCache;
}

export interface CloudAnswer {
  status?: number;
  body?: unknown;
  rawBody?: string;
}

type Route = (call: CloudCall) => CloudAnswer | Promise<CloudAnswer>;

// A cloud service behind fetch: answers by "METHOD /path" and records every request.
export class FakeCloud {
  readonly calls: CloudCall[] = [];
  private readonly routes = new Map<string, Route>();

  on(route: string, answer: Route | CloudAnswer): this {
    this.routes.set(route, typeof answer === "function" ? answer : () => answer);
    return this;
  }

  callsTo(route: string): CloudCall[] {
    return this.calls.filter((call) => `${call.method} ${call.path}` === route);
  }

  install(): this {
    vi.stubGlobal("fetch", (input: string, init: RequestInit = {}) => this.handle(input, init));
    return this;
  }

  private async handle(url: string, init: RequestInit): Promise<Response> {
    if (!url.startsWith(CLOUD_BASE)) throw new TypeError("Failed to fetch");
    const path = url.slice(CLOUD_BASE.length);
    const method = init.method ?? "GET";
    const body = typeof init.body === "string" ? JSON.parse(init.body) : undefined;
    const call = { method, path, headers: new Headers(init.headers), body, cache: init.cache };
    this.calls.push(call);
    const route = this.routes.get(`${method} ${path}`);
    if (!route) return new Response(JSON.stringify({ message: "Not Found", code: "not_found" }), { status: 404 });
    const answer = await route(call);
    const status = answer.status ?? 200;
    if (status === 204) return new Response(null, { status });
    return new Response(answer.rawBody ?? JSON.stringify(answer.body ?? {}), { status });
  }
}

// An unsigned JWT whose exp lies the given number of seconds from now.
export function makeToken(expiresInSeconds: number, subject = "user-1", nonce = ""): string {
  const encode = (value: unknown) =>
    btoa(JSON.stringify(value)).replace(/=+$/, "").replace(/\+/g, "-").replace(/\//g, "_");
  const exp = Math.floor(Date.now() / 1000) + expiresInSeconds;
  return `${encode({ alg: "none" })}.${encode({ sub: subject, exp, nonce })}.sig`;
}

// Resolves only when the test says so, to hold an answer in flight.
export function deferred<T>(): { promise: Promise<T>; resolve: (value: T) => void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => {
    resolve = r;
  });
  return { promise, resolve };
}
