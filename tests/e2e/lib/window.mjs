// Starts the cloud stand-in, a virtual display, WebKitWebDriver and the real kivoland window,
// each in a temporary folder of its own, and stops them again.
import { execFileSync, spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { Session } from "./webdriver.mjs";

export const buildDir = resolve(process.env.KIVO_BUILD_DIR ?? "build");
const libDir = dirname(fileURLToPath(import.meta.url));
const sourceDir = resolve(libDir, "..", "..", "..");
export const artifactDir = join(buildDir, "e2e");
export const identifier = "com.kivo.creator";
const START_PAGE = "kivo://localhost/";

// Everything started here, so that a run cut short by a signal leaves nothing behind.
const started = new Set();
function track(child) {
  started.add(child);
  child.on("exit", () => started.delete(child));
  return child;
}
process.on("exit", () => {
  for (const child of started) child.kill("SIGKILL");
});
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => process.exit(130));
}

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.on("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Resolves with the first match of `pattern` in the child's standard output.
function waitForLine(child, pattern, what) {
  return new Promise((done, fail) => {
    let seen = "";
    // A pending timer would keep node alive after a failed start, so every outcome clears it.
    const end = (settle, value) => {
      clearTimeout(timer);
      settle(value);
    };
    const timer = setTimeout(() => end(fail, new Error(`${what} did not start: ${seen}`)), 20000);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) end(done, match);
    });
    child.on("exit", (code) => end(fail, new Error(`${what} ended with ${code}: ${seen}`)));
    child.on("error", (error) => end(fail, new Error(`${what} did not start: ${error.message}`)));
  });
}

async function startDisplay() {
  const xvfb = track(spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
  }));
  const [, display] = await waitForLine(xvfb, /^(\d+)\n/, "Xvfb");
  return { process: xvfb, display: `:${display}` };
}

// The stand-in takes a free port and prints its address, so runs in several checkouts never meet.
async function startCloud(dataDir) {
  const binary = process.env.KIVO_SIM_BINARY ?? join(buildDir, "mirevale-sim");
  const sim = track(spawn(binary, ["--listen", "127.0.0.1:0", "--data", dataDir], { stdio: ["ignore", "pipe", "inherit"] }));
  const [, api] = await waitForLine(sim, /(http:\/\/127\.0\.0\.1:\d+\/api\/v1)/, "mirevale-sim");
  return { process: sim, api };
}

async function waitForDriver(base) {
  for (let i = 0; i < 100; i += 1) {
    try {
      const response = await fetch(`${base}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error("WebKitWebDriver did not start");
}

async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
  await once(child, "exit");
  clearTimeout(timer);
}

// Stops whatever was started so far, so that a failed start ends the run instead of leaving a
// display or a stand-in that keeps node waiting.
async function stopStarted() {
  await Promise.all([...started].map((child) => stop(child)));
}

async function startOrStop(start) {
  try {
    return await start();
  } catch (error) {
    await stopStarted();
    throw error;
  }
}

// The pages built for the stand-in call the one whose address is stored under this key. The
// start page is loaded first, and again once the address is stored, so that every module reads
// it. The window may still be loading its own first page and replace ours under the script
// ("no such frame"): then ours is loaded and the script run again.
async function pointPagesAt(session, api) {
  for (let attempt = 1; ; attempt += 1) {
    await session.navigate(START_PAGE);
    try {
      await session.execute("localStorage.setItem(arguments[0], arguments[1])", ["kivo_stand_in_cloud_base", api]);
      break;
    } catch (error) {
      if (attempt === 3 || error.value?.error !== "no such frame") throw error;
    }
  }
  await session.navigate(START_PAGE);
}

function windowEnv(home, display) {
  const shaderCache = join(artifactDir, "mesa-shader-cache");
  mkdirSync(shaderCache, { recursive: true });
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    GDK_BACKEND: "x11",
    // Where the window draws through the GPU renderer (a machine with a render node), Mesa
    // compiles the compositor's shaders at every start without a cache; without a render node
    // the window paints on the CPU and needs none.
    MESA_SHADER_CACHE_DIR: shaderCache,
  };
  delete env.WAYLAND_DISPLAY;
  delete env.FFMPEG_PATH;
  return env;
}

// The stand-in is the cloud and, at its origin, the temporary image host.
function cloudEnv(api) {
  return { NEXT_PUBLIC_CLOUD_API_BASE: api, KIVO_IMAGE_HOST_ORIGIN: new URL(api).origin };
}

// A temporary home with the files the window's test options name.
function makeRoot() {
  const root = mkdtempSync(join(tmpdir(), "kivo-e2e-"));
  const home = join(root, "home");
  mkdirSync(home);
  const dialogAnswers = join(root, "dialog-answers.json");
  const openerLog = join(root, "opened-urls.txt");
  writeFileSync(dialogAnswers, "{}");
  writeFileSync(openerLog, "");
  const windowArgs = ["--automation", "--dialog-answers", dialogAnswers, "--opener-log", openerLog];
  return { root, home, dialogAnswers, openerLog, windowArgs };
}

async function startDriver(env, args) {
  const port = await freePort();
  const driver = track(spawn("WebKitWebDriver", [`--port=${port}`, ...args], { env, stdio: "ignore" }));
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);
  return { process: driver, base };
}

// Scripts that wait for the page to draw wait on rendered frames; the driver's default of 30 s is
// less than a first frame can take under load.
const SCRIPT_TIMEOUTS = { script: 120000 };

// The window as the driver starts it, against a stand-in of its own.
export function startWindow() {
  return startOrStop(async () => {
    const { root, home, dialogAnswers, openerLog, windowArgs } = makeRoot();
    const display = await startDisplay();
    const cloudData = join(root, "cloud");
    const cloud = await startCloud(cloudData);
    const env = { ...windowEnv(home, display.display), ...cloudEnv(cloud.api) };
    const driver = await startDriver(env, []);
    const session = await Session.create(driver.base, {
      timeouts: SCRIPT_TIMEOUTS,
      "webkitgtk:browserOptions": { binary: join(buildDir, "kivoland"), args: windowArgs },
    });
    await pointPagesAt(session, cloud.api);
    return {
      session,
      env,
      cloudApi: cloud.api,
      cloudData,
      dataRoot: join(home, "data", identifier),
      dialogAnswers,
      openerLog,
      async stop() {
        await session.close().catch(() => undefined);
        await stop(driver.process);
        await stop(cloud.process);
        await stop(display.process);
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      },
    };
  });
}

// The window as `make run` starts it: scripts/run with its stand-in, on a free port here, and
// the driver attached to the running window.
export function startDemo() {
  return startOrStop(async () => {
    const { root, home, windowArgs } = makeRoot();
    const display = await startDisplay();
    const inspector = `127.0.0.1:${await freePort()}`;
    const env = {
      ...windowEnv(home, display.display),
      BUILD: buildDir,
      SIM_PORT: "0",
      KIVO_SIM_DATA: join(root, "cloud"),
      WEBKIT_INSPECTOR_SERVER: inspector,
    };
    const run = track(spawn(join(sourceDir, "scripts", "run"), windowArgs, { env, stdio: ["ignore", "pipe", "inherit"] }));
    let printed = "";
    run.stdout.on("data", (chunk) => (printed += chunk));
    const [, api] = await waitForLine(run, /(http:\/\/127\.0\.0\.1:\d+\/api\/v1)/, "scripts/run");
    const driver = await startDriver(env, [`--target=${inspector}`]);
    const session = await waitForSession(driver.base);
    await pointPagesAt(session, api);
    return {
      session,
      cloudApi: api,
      printed: () => printed,
      dataRoot: join(home, "data", identifier),
      async stop() {
        await session.close().catch(() => undefined);
        await stop(driver.process);
        await stop(run);
        await stop(display.process);
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      },
    };
  });
}

// A window the driver attaches to (started by scripts/run or by a test) takes a moment before its
// inspector listens. `ended` names the reason when waiting is pointless (its program ended).
async function waitForSession(base, ended = () => null) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const reason = ended();
    if (reason) throw new Error(reason);
    try {
      return await Session.create(base, { timeouts: SCRIPT_TIMEOUTS });
    } catch (error) {
      if (Date.now() > deadline) throw error;
      await new Promise((done) => setTimeout(done, 200));
    }
  }
}

// The window of a program the test starts itself (the driver attaches to it), so the program
// can replace itself, as a restart does, and be driven again afterwards through `reconnect`.
// `prepareCloud(cloudData, cloudApi)` runs once the stand-in is up and before the program starts.
export function startProgramWindow({ program, prepareCloud = () => undefined }) {
  return startOrStop(async () => {
    const { root, home } = makeRoot();
    const display = await startDisplay();
    const cloudData = join(root, "cloud");
    const cloud = await startCloud(cloudData);
    prepareCloud(cloudData, cloud.api);
    const inspector = `127.0.0.1:${await freePort()}`;
    const env = {
      ...windowEnv(home, display.display),
      ...cloudEnv(cloud.api),
      WEBKIT_INSPECTOR_SERVER: inspector,
    };
    let output = "";
    const launch = () => {
      const started = track(spawn(program, ["--automation"], { env, stdio: ["ignore", "ignore", "pipe"] }));
      started.stderr.on("data", (chunk) => {
        output = (output + chunk).slice(-4000);
      });
      return started;
    };
    let app = launch();
    const driver = await startDriver(env, [`--target=${inspector}`, "--replace-on-new-session"]);
    const ended = () => (app.exitCode !== null || app.signalCode !== null ? "the program ended" : null);
    async function connect() {
      const session = await waitForSession(driver.base, ended).catch((error) => {
        throw new Error(`no session with the program: ${error.message}; ${output}`);
      });
      await pointPagesAt(session, cloud.api);
      return session;
    }
    const window = {
      session: await connect(),
      env,
      pid: app.pid,
      cloudApi: cloud.api,
      cloudData,
      dataRoot: join(home, "data", identifier),
      async reconnect() {
        window.session = await connect();
        return window.session;
      },
      // Closes the window by its close button and starts the program again on the same data;
      // the answer is the exit status of the closed one.
      async closeAndReopen() {
        const exit = once(app, "exit");
        pressCloseButton(app.pid, env);
        const [code] = await withTimeout(exit, 20000, "the closed program did not end");
        app = launch();
        window.pid = app.pid;
        await window.reconnect();
        return code;
      },
      // Ends the program as a crash or `kill -9` would, in the middle of whatever it is doing,
      // and starts it again on the same data.
      async killAndReopen() {
        const exit = once(app, "exit");
        app.kill("SIGKILL");
        await withTimeout(exit, 20000, "the killed program did not end");
        app = launch();
        window.pid = app.pid;
        await window.reconnect();
      },
      async stop() {
        await window.session.close().catch(() => undefined);
        await stop(app);
        await stop(driver.process);
        await stop(cloud.process);
        await stop(display.process);
        rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
      },
    };
    return window;
  });
}

// What a window manager sends when the close button of the program's window is pressed.
function pressCloseButton(pid, env) {
  const windows = execFileSync("xdotool", ["search", "--onlyvisible", "--pid", String(pid)], { env, encoding: "utf8" });
  for (const id of windows.split("\n").filter(Boolean)) {
    execFileSync("/usr/bin/python3", [join(libDir, "close_window.py"), id], { env });
  }
}

function withTimeout(promise, ms, what) {
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(what)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Runs one step; when it fails, the window as it was is kept in build/e2e/ for the report.
export async function step(window, name, body) {
  try {
    return await body();
  } catch (error) {
    mkdirSync(artifactDir, { recursive: true });
    const file = join(artifactDir, `failed-${name.replace(/[^\w.-]+/g, "_")}.png`);
    const shot = await window.session.screenshot().catch(() => null);
    if (shot) writeFileSync(file, shot);
    throw error;
  }
}
