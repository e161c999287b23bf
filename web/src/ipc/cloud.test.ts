import { describe, expect, it } from "vitest";
import { deferred, FakeCloud, makeToken } from "../test/fakeCloud";
import { ApiError, failureMessage, isCancelled } from "./apiError";
import { getAccessToken, storeTokens } from "./authSession";
import { cloudFetch } from "./cloud";
import { setTokens } from "./login";
import { pageNavigation } from "./navigation";

describe("cloudFetch", () => {
  it("sends the bearer token to /auth/me but never to /auth/login", async () => {
    const cloud = new FakeCloud()
      .on("GET /auth/me", { body: { id: "u" } })
      .on("POST /auth/login", { body: {} })
      .install();
    setTokens("access-1", "refresh-1");

    await cloudFetch("/auth/me");
    await cloudFetch("/auth/login", { method: "POST", body: "{}" });

    expect(cloud.callsTo("GET /auth/me")[0].headers.get("Authorization")).toBe("Bearer access-1");
    expect(cloud.callsTo("POST /auth/login")[0].headers.has("Authorization")).toBe(false);
    expect(cloud.callsTo("GET /auth/me")[0].headers.get("Content-Type")).toBe("application/json");
  });

  it("renews after a 401 and sends once more", async () => {
    const cloud = new FakeCloud()
      .on("GET /billing/entitlement", ({ headers }) =>
        headers.get("Authorization") === "Bearer access-2"
          ? { body: { balance_fen: 5 } }
          : { status: 401, body: { code: "invalid_token" } },
      )
      .on("POST /auth/refresh", { body: { access_token: "access-2", refresh_token: "refresh-2" } })
      .install();
    setTokens("access-1", "refresh-1");

    await expect(cloudFetch("/billing/entitlement")).resolves.toEqual({ balance_fen: 5 });
    expect(cloud.callsTo("GET /billing/entitlement")).toHaveLength(2);
    expect(getAccessToken()).toBe("access-2");
  });

  it("with only a refresh token stored, renews before the first send", async () => {
    const cloud = new FakeCloud()
      .on("GET /auth/me", { body: { id: "u" } })
      .on("POST /auth/refresh", { body: { access_token: "access-2", refresh_token: "refresh-2" } })
      .install();
    setTokens("", "refresh-1");

    await cloudFetch("/auth/me");
    expect(cloud.callsTo("GET /auth/me")[0].headers.get("Authorization")).toBe("Bearer access-2");
  });

  it("a refused renewal before the send signs out with invalid_token", async () => {
    window.history.replaceState(null, "", "/characters");
    new FakeCloud().on("POST /auth/refresh", { status: 401, body: {} }).install();
    setTokens("", "refresh-1");

    const failure = await cloudFetch("/auth/me").catch((e) => e);
    expect(failure).toMatchObject({ status: 401, message: "登录已失效，请重新登录", code: "invalid_token" });
    expect(pageNavigation.assign).toHaveBeenCalledWith("/login?next=%2Fcharacters");
  });

  it("drops an answer that arrives after a change of user", async () => {
    const answer = deferred<void>();
    new FakeCloud()
      .on("GET /auth/me", async () => {
        await answer.promise;
        return { body: { id: "first-user" } };
      })
      .install();
    setTokens("first-access", "first-refresh");

    const pending = cloudFetch("/auth/me").catch((e) => e);
    setTokens("second-access", "second-refresh");
    answer.resolve();

    expect(isCancelled(await pending)).toBe(true);
  });

  it.each([
    [
      "JSON error body",
      409,
      JSON.stringify({ message: "该手机号已注册", code: "phone_taken" }),
      "该手机号已注册",
      "phone_taken",
      "该手机号已注册",
    ],
    ["body without message", 500, JSON.stringify({ code: "internal" }), "", "internal", "兜底文本"],
    ["body that is not JSON", 502, "<html>Bad Gateway</html>", "", undefined, "兜底文本"],
  ])("a failed answer with a %s", async (_name, status, rawBody, message, code, shown) => {
    new FakeCloud().on("POST /auth/register", { status, rawBody }).install();
    const failure = await cloudFetch("/auth/register", { method: "POST", body: "{}" }).catch((e) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status, message, code });
    expect(failureMessage(failure, "兜底文本")).toBe(shown);
  });

  it("204 gives nothing, a 200 body that is not JSON fails", async () => {
    new FakeCloud().on("POST /feedback", { status: 204 }).on("GET /health", { rawBody: "ok!" }).install();
    storeTokens("access", "refresh");
    await expect(cloudFetch("/feedback", { method: "POST", body: "{}" })).resolves.toBeUndefined();
    await expect(cloudFetch("/health")).rejects.toBeInstanceOf(SyntaxError);
  });

  it("a refresh answer without both tokens is a service fault", async () => {
    new FakeCloud()
      .on("GET /auth/me", { status: 401, body: {} })
      .on("POST /auth/refresh", { body: { access_token: "only-access" } })
      .install();
    setTokens("access-1", "refresh-1");
    const failure = await cloudFetch("/auth/me").catch((e) => e);
    expect(failure).toMatchObject({ status: 502, message: "登录服务响应异常，请稍后重试" });
    expect(getAccessToken()).toBe("access-1");
  });

  it("an unreachable refresh is a network failure that signs nobody out", async () => {
    const cloud = new FakeCloud().on("GET /auth/me", { status: 401, body: {} }).install();
    cloud.on("POST /auth/refresh", () => Promise.reject(new TypeError("Failed to fetch")));
    setTokens(makeToken(3600), "refresh-1");
    const failure = await cloudFetch("/auth/me").catch((e) => e);
    expect(failure).toMatchObject({ status: 0, message: "暂时无法验证登录，请检查网络后重试" });
    expect(getAccessToken()).not.toBeNull();
  });
});
