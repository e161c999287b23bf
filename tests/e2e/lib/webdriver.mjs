// A small WebDriver client over plain HTTP: only the commands the window tests use.
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

export class WebDriverError extends Error {
  constructor(command, value) {
    super(`${command}: ${value?.error ?? "error"} ${value?.message ?? ""}`.trim());
    this.value = value;
  }
}

async function call(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await response.json();
  if (!response.ok) throw new WebDriverError(`${method} ${path}`, answer.value);
  return answer.value;
}

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    // What the driver reports of the program: browserName, browserVersion and the like.
    this.capabilities = capabilities;
  }

  static async create(base, capabilities) {
    const value = await call(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new Session(base, value.sessionId, value.capabilities);
  }

  command(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.command("GET", "/url");
  }
  navigate(url) {
    return this.command("POST", "/url", { url });
  }
  refresh() {
    return this.command("POST", "/refresh", {});
  }
  windowRect() {
    return this.command("GET", "/window/rect");
  }
  setWindowRect(rect) {
    return this.command("POST", "/window/rect", rect);
  }
  execute(script, args = []) {
    return this.command("POST", "/execute/sync", { script, args });
  }
  // The script gets its arguments and, last, the callback that ends it.
  executeAsync(script, args = []) {
    return this.command("POST", "/execute/async", { script, args });
  }
  async find(css) {
    const value = await this.command("POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT];
  }
  async activeElement() {
    const value = await this.command("GET", "/element/active");
    return value[ELEMENT];
  }
  async findByXPath(xpath) {
    const value = await this.command("POST", "/element", { using: "xpath", value: xpath });
    return value[ELEMENT];
  }
  // Scripts run in the frame from now on, until switchToParentFrame.
  switchToFrame(element) {
    return this.command("POST", "/frame", { id: { [ELEMENT]: element } });
  }
  switchToParentFrame() {
    return this.command("POST", "/frame/parent", {});
  }
  click(element) {
    return this.command("POST", `/element/${element}/click`, {});
  }
  clear(element) {
    return this.command("POST", `/element/${element}/clear`, {});
  }
  // Real key presses, so the page sees the same events as from a keyboard.
  type(element, text) {
    return this.command("POST", `/element/${element}/value`, { text });
  }
  async screenshot() {
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }
  close() {
    return this.command("DELETE", "");
  }
}
