import { describe, expect, it } from "vitest";
import { deferred, FakeCloud, makeToken } from "../test/fakeCloud";
import { FakeBridge } from "../test/fakeBridge";
import { isCancelled } from "./apiError";
import { getAccessToken, getAuthSessionId, getRefreshToken, storeTokens } from "./authSession";
import { invokeCmd } from "./invoke";
import { setTokens } from "./login";
import { pageNavigation } from "./navigation";
import { tokenExpiresSoon } from "./renewal";
import { openLocalWorkspace } from "./workspace";

describe("tokenExpiresSoon", () => {
  it.each([
    ["expires in 59 s", () => makeToken(59), true],
    ["expires in 61 s", () => makeToken(61), false],
    ["already expired", () => makeToken(-5), true],
    ["payload is not base64 JSON", () => "aaa.%%%.sig", false],
    ["no payload part", () => "opaque", false],
    ["exp is text", () => `x.${btoa(JSON.stringify({ exp: "1" }))}.y`, false],
  ])("%s", (_name, token, expected) => {
    expect(tokenExpiresSoon(token())).toBe(expected);
  });
});

async function signedInWithWorkspace(access: string, cloud: FakeCloud, bridge: FakeBridge) {
  cloud.install();
  bridge.install();
  setTokens(makeToken(3600), "refresh-1");
  await openLocalWorkspace("user-1", "13800001234");
  storeTokens(access, "refresh-1");
  bridge.calls.length = 0;
  cloud.calls.length = 0;
}

describe("token renewal before a command with a token", () => {
  const fresh = makeToken(3600, "user-1", "renewed");
  const cases = [
    { name: "expires in 59 s: renewed first", access: () => makeToken(59), token: "stored", refreshes: 1, sent: fresh },
    {
      name: "expires in 61 s: sent unchanged",
      access: () => makeToken(61),
      token: "stored",
      refreshes: 0,
      sent: "stored",
    },
    {
      name: "no token given: the stored one goes out",
      access: () => makeToken(3600),
      token: null,
      refreshes: 0,
      sent: "stored",
    },
    {
      name: "undecodable token: sent unchanged",
      access: () => "opaque-token",
      token: "stored",
      refreshes: 0,
      sent: "stored",
    },
  ] as const;

  it.each(cases)("$name", async ({ access: makeAccess, token, refreshes, sent }) => {
    const access = makeAccess();
    const cloud = new FakeCloud().on("POST /auth/refresh", {
      body: { access_token: fresh, refresh_token: "refresh-2" },
    });
    const bridge = new FakeBridge().on("list_shots", () => []);
    await signedInWithWorkspace(access, cloud, bridge);

    await invokeCmd("list_shots", { token: token === "stored" ? access : token });

    expect(cloud.callsTo("POST /auth/refresh")).toHaveLength(refreshes);
    expect(bridge.callsOf("list_shots")[0].token).toBe(sent === "stored" ? access : sent);
  });

  it("refresh refused: signed out, cancellation, the core is not called", async () => {
    window.history.replaceState(null, "", "/projects?tab=image");
    const cloud = new FakeCloud().on("POST /auth/refresh", {
      status: 401,
      body: { message: "expired", code: "invalid_token" },
    });
    const bridge = new FakeBridge().on("list_shots", () => []);
    await signedInWithWorkspace(makeToken(10), cloud, bridge);

    const failure = await invokeCmd("list_shots", { token: getAccessToken() }).catch((e) => e);

    expect(isCancelled(failure)).toBe(true);
    expect(bridge.callsOf("list_shots")).toHaveLength(0);
    expect(getAccessToken()).toBeNull();
    expect(getRefreshToken()).toBeNull();
    expect(pageNavigation.assign).toHaveBeenCalledWith("/login?next=%2Fprojects%3Ftab%3Dimage");
  });

  it("without a refresh token the token goes out unchanged", async () => {
    const bridge = new FakeBridge().on("ping", () => "pong").install();
    const cloud = new FakeCloud().install();
    expect(await invokeCmd("ping", { token: makeToken(1) })).toBe("pong");
    expect(cloud.calls).toHaveLength(0);
    expect(bridge.callsOf("ping")).toHaveLength(1);
  });
});

describe("renewal after invalid_token", () => {
  it("two concurrent failures make one refresh and both retry with the new token", async () => {
    const old = makeToken(3600, "user-1", "old");
    const fresh = makeToken(3600, "user-1", "fresh");
    const refresh = deferred<void>();
    const cloud = new FakeCloud().on("POST /auth/refresh", async () => {
      await refresh.promise;
      return { body: { access_token: fresh, refresh_token: "refresh-2" } };
    });
    const bridge = new FakeBridge();
    for (const cmd of ["generate_batch", "generate_videos"] as const) {
      bridge.on(cmd, (args) => {
        if (args.token !== fresh) throw { message: "登录已过期，请重新登录", code: "invalid_token" };
        return { done: cmd };
      });
    }
    await signedInWithWorkspace(old, cloud, bridge);

    const first = invokeCmd("generate_batch", { token: old });
    const second = invokeCmd("generate_videos", { token: old, refreshToken: null });
    await new Promise((r) => setTimeout(r, 0));
    refresh.resolve();

    await expect(first).resolves.toEqual({ done: "generate_batch" });
    await expect(second).resolves.toEqual({ done: "generate_videos" });
    expect(cloud.callsTo("POST /auth/refresh")).toHaveLength(1);
    expect(cloud.callsTo("POST /auth/refresh")[0].body).toEqual({ refresh_token: "refresh-1" });
    expect(bridge.callsOf("generate_batch").map((a) => a.token)).toEqual([old, fresh]);
    expect(bridge.callsOf("generate_videos").map((a) => [a.token, a.refreshToken])).toEqual([
      [old, "refresh-1"],
      [fresh, "refresh-2"],
    ]);
    expect(getAccessToken()).toBe(fresh);
  });

  it("a retry that fails again signs out when the stored token was the one sent", async () => {
    window.history.replaceState(null, "", "/projects");
    const fresh = makeToken(3600, "user-1", "fresh");
    const cloud = new FakeCloud().on("POST /auth/refresh", {
      body: { access_token: fresh, refresh_token: "refresh-2" },
    });
    const bridge = new FakeBridge().on("generate_batch", () => {
      throw { message: "登录已过期，请重新登录", code: "unauthorized" };
    });
    await signedInWithWorkspace(makeToken(3600), cloud, bridge);

    const failure = await invokeCmd("generate_batch", { token: getAccessToken() }).catch((e) => e);

    expect(isCancelled(failure)).toBe(true);
    expect(bridge.callsOf("generate_batch")).toHaveLength(2);
    expect(getAccessToken()).toBeNull();
    expect(pageNavigation.assign).toHaveBeenCalledWith("/login?next=%2Fprojects");
  });

  it("a refresh that answers after a new login changes nothing", async () => {
    const refresh = deferred<void>();
    const cloud = new FakeCloud().on("POST /auth/refresh", async () => {
      await refresh.promise;
      return { body: { access_token: "late-access", refresh_token: "late-refresh" } };
    });
    const bridge = new FakeBridge().on("list_shots", () => []);
    await signedInWithWorkspace(makeToken(5), cloud, bridge);

    const call = invokeCmd("list_shots", { token: getAccessToken() }).catch((e) => e);
    await new Promise((r) => setTimeout(r, 0));
    setTokens("second-access", "second-refresh");
    const secondSession = getAuthSessionId();
    refresh.resolve();

    expect(isCancelled(await call)).toBe(true);
    expect(getAuthSessionId()).toBe(secondSession);
    expect(getAccessToken()).toBe("second-access");
    expect(getRefreshToken()).toBe("second-refresh");
    expect(bridge.callsOf("list_shots")).toHaveLength(0);
  });
});
