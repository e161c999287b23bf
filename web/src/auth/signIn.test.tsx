import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { getAccessToken, getWorkspaceSessionId, setTokens } from "../ipc";
import { FakeBridge } from "../test/fakeBridge";
import { deferred, FakeCloud, makeToken } from "../test/fakeCloud";
import { renderInShell } from "../test/renderShell";
import { useAuth } from "./AuthProvider";
import { LoginPage } from "./LoginPage";
import { RegisterPage } from "./RegisterPage";

const user = (id: string, phone = "13800001234") => ({ id, phone, nickname: null, entitlement: { balance_fen: 100 } });
const signInAnswer = (id: string) => ({
  access_token: makeToken(3600, id),
  refresh_token: `refresh-${id}`,
  user: user(id),
});

async function errorToastText(): Promise<string> {
  const alerts = await screen.findAllByRole("alert");
  return alerts.find((alert) => alert.classList.contains("toast"))?.textContent ?? "";
}

async function fillLogin() {
  const u = userEvent.setup();
  await u.type(await screen.findByLabelText("手机号"), "13800001234");
  await u.type(screen.getByLabelText("密码"), "secret-1");
  await u.click(screen.getByRole("button", { name: "登录" }));
}

describe("sign-in failures", () => {
  const cases = [
    {
      name: "wrong password: the cloud's message",
      cloud: (c: FakeCloud) =>
        c.on("POST /auth/login", { status: 401, body: { message: "手机号或密码错误", code: "invalid_credentials" } }),
      bridge: (b: FakeBridge) => b,
      shown: "手机号或密码错误",
    },
    {
      name: "rate limited",
      cloud: (c: FakeCloud) =>
        c.on("POST /auth/login", { status: 429, body: { message: "操作过于频繁，请稍后再试", code: "rate_limited" } }),
      bridge: (b: FakeBridge) => b,
      shown: "操作过于频繁，请稍后再试",
    },
    {
      name: "markup in a message is shown as text",
      cloud: (c: FakeCloud) =>
        c.on("POST /auth/login", { status: 400, body: { message: "<img src=x onerror=alert(1)>账号异常", code: "x" } }),
      bridge: (b: FakeBridge) => b,
      shown: "<img src=x onerror=alert(1)>账号异常",
    },
    {
      name: "an error body without message: the page's fallback",
      cloud: (c: FakeCloud) => c.on("POST /auth/login", { status: 500, body: { code: "internal" } }),
      bridge: (b: FakeBridge) => b,
      shown: "登录失败，请重试",
    },
    {
      name: "no network: the page's fallback",
      cloud: (c: FakeCloud) => c.on("POST /auth/login", () => Promise.reject(new TypeError("Failed to fetch"))),
      bridge: (b: FakeBridge) => b,
      shown: "登录失败，请重试",
    },
    {
      name: "the workspace does not open: the core's message",
      cloud: (c: FakeCloud) => c.on("POST /auth/login", { body: signInAnswer("user-1") }),
      bridge: (b: FakeBridge) =>
        b.on("open_workspace", () => {
          throw { message: "本地工作区暂时无法打开，请重试", code: "error" };
        }),
      shown: "本地工作区暂时无法打开，请重试",
      leavesNotice: true,
    },
  ];

  it.each(cases)("$name", async ({ cloud, bridge, shown, leavesNotice }) => {
    cloud(new FakeCloud()).install();
    bridge(new FakeBridge()).install();
    renderInShell(<LoginPage />, "/login");

    await fillLogin();

    expect(await errorToastText()).toContain(shown);
    if (leavesNotice) {
      expect(screen.getByRole("button", { name: "重新登录" })).toBeInTheDocument();
      expect(getAccessToken()).not.toBeNull();
    } else {
      expect(screen.getByRole("button", { name: "登录" })).toBeEnabled();
      expect(screen.getByTestId("location")).toHaveTextContent("/login");
    }
  });

  it("success opens the workspace and lands on the entry page", async () => {
    new FakeCloud().on("POST /auth/login", { body: signInAnswer("user-1") }).install();
    const bridge = new FakeBridge().install();
    renderInShell(<LoginPage />, "/login");

    await fillLogin();

    await waitFor(() => expect(screen.getByTestId("location")).toHaveTextContent(/^\/$/), { timeout: 2000 });
    expect(bridge.callsOf("open_workspace")[0].expectedUserId).toBe("user-1");
    expect(getWorkspaceSessionId()).toBe("ws-1");
  });
});

describe("registration", () => {
  async function fillRegistration(password = "secret-1", extra: { nickname?: string; invitation?: string } = {}) {
    const u = userEvent.setup();
    await u.type(await screen.findByLabelText("手机号"), "13800009999");
    await u.type(screen.getByLabelText("验证码"), "123456");
    await u.type(screen.getByLabelText("设置密码"), password);
    if (extra.nickname) await u.type(screen.getByLabelText("昵称（可选）"), extra.nickname);
    if (extra.invitation) await u.type(screen.getByLabelText("邀请码（可选）"), extra.invitation);
    await u.click(screen.getByRole("button", { name: "注册并开始" }));
  }

  it.each([
    [
      "used phone number",
      { status: 409, body: { message: "该手机号已注册，请直接登录", code: "phone_taken" } },
      "该手机号已注册，请直接登录",
    ],
    ["bad code", { status: 400, body: { message: "验证码错误或已过期", code: "invalid_code" } }, "验证码错误或已过期"],
    ["server fault without message", { status: 503, rawBody: "Service Unavailable" }, "注册失败，请重试"],
  ])("failure: %s", async (_name, answer, shown) => {
    new FakeCloud().on("POST /auth/register", answer).install();
    renderInShell(<RegisterPage />, "/register");
    await fillRegistration();
    expect(await errorToastText()).toContain(shown);
    expect(screen.getByRole("button", { name: "注册并开始" })).toBeEnabled();
  });

  it.each([
    ["24 Chinese characters (72 bytes) pass", "密".repeat(24), 1],
    ["25 Chinese characters (75 bytes) are refused before sending", "密".repeat(25), 0],
  ])("password length: %s", async (_name, password, sent) => {
    const cloud = new FakeCloud().on("POST /auth/register", { body: signInAnswer("user-2") }).install();
    new FakeBridge().install();
    renderInShell(<RegisterPage />, "/register");
    await fillRegistration(password);
    if (sent === 0) expect(await errorToastText()).toContain("密码不能超过 72 个 UTF-8 字节");
    else await waitFor(() => expect(cloud.callsTo("POST /auth/register")).toHaveLength(1));
    expect(cloud.callsTo("POST /auth/register")).toHaveLength(sent);
  });

  it("sends the invitation code trimmed and upper-cased, empty fields as null", async () => {
    const cloud = new FakeCloud().on("POST /auth/register", { body: signInAnswer("user-3") }).install();
    new FakeBridge().install();
    renderInShell(<RegisterPage />, "/register");
    await fillRegistration("secret-1", { invitation: " ab12cd34 " });
    expect(screen.getByLabelText("邀请码（可选）")).toHaveValue("AB12CD34");
    await waitFor(() => expect(cloud.callsTo("POST /auth/register")).toHaveLength(1));
    expect(cloud.callsTo("POST /auth/register")[0].body).toEqual({
      phone: "13800009999",
      code: "123456",
      password: "secret-1",
      nickname: null,
      invitation_code: "AB12CD34",
    });
  });

  it.each([
    [
      { register_gift_fen: 200, invitation_gift_fen: 300 },
      "注册即送 200 积分，按量使用",
      "填写有效邀请码额外赠送 300 积分，合计 500 积分，实际赠送以注册时为准。",
    ],
    [{ register_gift_fen: 200, invitation_gift_fen: 0 }, "注册即送 200 积分，按量使用", "选填，用于记录推荐归属。"],
  ])("benefits %j change the texts", async (benefits, description, help) => {
    new FakeCloud().on("GET /auth/registration-benefits", { body: benefits }).install();
    renderInShell(<RegisterPage />, "/register");
    expect(await screen.findByText(description)).toBeInTheDocument();
    expect(screen.getByText(help)).toBeInTheDocument();
  });

  it("without benefits the texts have no numbers", async () => {
    new FakeCloud().on("GET /auth/registration-benefits", { status: 500, body: {} }).install();
    renderInShell(<RegisterPage />, "/register");
    expect(await screen.findByText("注册即送积分，按量使用")).toBeInTheDocument();
    expect(screen.getByText("如有销售提供的邀请码，可在此填写。")).toBeInTheDocument();
  });
});

describe("SMS code button", () => {
  it("counts down 60 seconds after a successful send", async () => {
    const cloud = new FakeCloud().on("POST /auth/sms/send", { body: { valid_minutes: 10 } }).install();
    renderInShell(<RegisterPage />, "/register");
    await userEvent.type(await screen.findByLabelText("手机号"), "13800009999");
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole("button", { name: "获取验证码" }));
    await act(() => vi.advanceTimersByTimeAsync(0));

    const button = screen.getByRole("button", { name: "60s 后重发" });
    expect(button).toBeDisabled();
    expect(screen.getByText("验证码已发送，10 分钟内有效")).toBeInTheDocument();
    expect(cloud.callsTo("POST /auth/sms/send")[0].body).toEqual({ phone: "13800009999", scene: "register" });

    for (let i = 0; i < 59; i += 1) await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByRole("button", { name: "1s 后重发" })).toBeDisabled();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByRole("button", { name: "获取验证码" })).toBeEnabled();
  });

  it.each([
    ["a failed send", "13800009999", "验证码发送过于频繁，请稍后再试", 1],
    ["a short phone number", "138", "请输入有效的手机号", 0],
  ])("stays enabled after %s", async (_name, phone, shown, sent) => {
    const cloud = new FakeCloud()
      .on("POST /auth/sms/send", {
        status: 429,
        body: { message: "验证码发送过于频繁，请稍后再试", code: "rate_limited" },
      })
      .install();
    renderInShell(<RegisterPage />, "/register");
    const u = userEvent.setup();
    await u.type(await screen.findByLabelText("手机号"), phone);
    await u.click(screen.getByRole("button", { name: "获取验证码" }));
    expect(await errorToastText()).toContain(shown);
    expect(screen.getByRole("button", { name: "获取验证码" })).toBeEnabled();
    expect(cloud.callsTo("POST /auth/sms/send")).toHaveLength(sent);
  });
});

function WhoIsSignedIn() {
  const { user: current, login } = useAuth();
  return (
    <div>
      <span data-testid="user">{current?.id ?? "none"}</span>
      <button
        type="button"
        onClick={() => login("13800000001", "pw").catch((e) => ((window as { lastFailure?: unknown }).lastFailure = e))}
      >
        first
      </button>
      <button type="button" onClick={() => void login("13800000002", "pw")}>
        second
      </button>
    </div>
  );
}

describe("AuthProvider", () => {
  it("two quick sign-ins: the first answer comes late and only the second user is shown", async () => {
    const firstAnswer = deferred<void>();
    // Built once: the token carries an expiry from the clock, which may tick between two builds.
    const secondAnswer = signInAnswer("second");
    new FakeCloud()
      .on("POST /auth/login", async ({ body }) => {
        const { phone } = body as { phone: string };
        if (phone === "13800000001") {
          await firstAnswer.promise;
          return { body: signInAnswer("first") };
        }
        return { body: secondAnswer };
      })
      .install();
    new FakeBridge().install();
    renderInShell(<WhoIsSignedIn />, "/somewhere");
    const u = userEvent.setup();
    await u.click(await screen.findByRole("button", { name: "first" }));
    await u.click(screen.getByRole("button", { name: "second" }));
    await waitFor(() => expect(screen.getByTestId("user")).toHaveTextContent("second"));

    firstAnswer.resolve();
    await waitFor(() => expect((window as { lastFailure?: { code?: string } }).lastFailure?.code).toBe("cancelled"));
    expect(screen.getByTestId("user")).toHaveTextContent("second");
    expect(getAccessToken()).toBe(secondAnswer.access_token);
  });

  it("with only a refresh token stored, renews, then confirms the user", async () => {
    const cloud = new FakeCloud()
      .on("POST /auth/refresh", { body: { access_token: makeToken(3600, "user-9"), refresh_token: "r2" } })
      .on("GET /auth/me", { body: user("user-9") })
      .install();
    new FakeBridge().install();
    setTokens("", "r1");
    renderInShell(<WhoIsSignedIn />, "/somewhere");
    await waitFor(() => expect(screen.getByTestId("user")).toHaveTextContent("user-9"));
    expect(cloud.calls.map((c) => `${c.method} ${c.path}`)).toEqual(["POST /auth/refresh", "GET /auth/me"]);
  });

  it("a network failure while confirming keeps the tokens and shows the notice", async () => {
    new FakeCloud().on("GET /auth/me", () => Promise.reject(new TypeError("Failed to fetch"))).install();
    setTokens(makeToken(3600), "r1");
    renderInShell(<WhoIsSignedIn />, "/somewhere");
    const notice = (await screen.findAllByRole("alert"))[0];
    expect(notice).toHaveTextContent("暂时无法验证登录，请检查网络后重试。");
    expect(within(notice).getByRole("button", { name: "重试" })).toBeEnabled();
    expect(getAccessToken()).not.toBeNull();
  });
});
