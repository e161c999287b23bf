// Starts the cloud stand-in, a virtual display, WebKitWebDriver and the real kivoland window,
// each in a temporary folder of its own, and stops them again.
import { spawn } from "node:child_process";
import { once } from "node:events";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { Session } from "./webdriver.mjs";

export const buildDir = resolve(process.env.KIVO_BUILD_DIR ?? "build");
export const artifactDir = join(buildDir, "e2e");
export const identifier = "com.kivo.creator";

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
    const timer = setTimeout(() => fail(new Error(`${what} did not start: ${seen}`)), 20000);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const match = seen.match(pattern);
      if (match) {
        clearTimeout(timer);
        done(match);
      }
    });
    child.on("exit", (code) => fail(new Error(`${what} ended with ${code}: ${seen}`)));
  });
}

async function startDisplay() {
  const xvfb = track(spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "pipe", "ignore"],
  }));
  const [, display] = await waitForLine(xvfb, /^(\d+)\n/, "Xvfb");
  return { process: xvfb, display: `:${display}` };
}

function portIsFree(port) {
  return new Promise((done) => {
    const server = createServer();
    server.once("error", () => done(false));
    server.listen(port, "127.0.0.1", () => server.close(() => done(true)));
  });
}

// A fixed port may be held by another run of these tests (a build in another folder); that run
// ends within a couple of minutes, so the wait is bounded by that.
async function waitForPort(port) {
  const deadline = Date.now() + 120000;
  if (!(await portIsFree(port))) console.log(`waiting for port ${port} of the cloud stand-in to be free`);
  while (!(await portIsFree(port))) {
    if (Date.now() > deadline) throw new Error(`port ${port} of the cloud stand-in stays taken`);
    await new Promise((done) => setTimeout(done, 200));
  }
}

async function startCloud(dataDir, port) {
  const binary = process.env.KIVO_SIM_BINARY ?? join(buildDir, "mirevale-sim");
  if (port) await waitForPort(port);
  const listen = `127.0.0.1:${port ?? 0}`;
  const sim = track(spawn(binary, ["--listen", listen, "--data", dataDir], { stdio: ["ignore", "pipe", "inherit"] }));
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

// A home of its own for one window, with the answers of its native dialogs and the log of the
// addresses it hands to the system opener.
function prepareHome() {
  const root = mkdtempSync(join(tmpdir(), "kivo-e2e-"));
  const home = join(root, "home");
  mkdirSync(home);
  const dialogAnswers = join(root, "dialog-answers.json");
  const openerLog = join(root, "opened-urls.txt");
  writeFileSync(dialogAnswers, "{}");
  writeFileSync(openerLog, "");
  return { root, home, dialogAnswers, openerLog };
}

function windowEnvironment(home, display, cloudApi) {
  const shaderCache = join(artifactDir, "mesa-shader-cache");
  mkdirSync(shaderCache, { recursive: true });
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    NEXT_PUBLIC_CLOUD_API_BASE: cloudApi,
    // A release build looks for FFmpeg beside itself; the window tests use Debian's.
    FFMPEG_PATH: "/usr/bin/ffmpeg",
    GDK_BACKEND: "x11",
    // Without a cache, Mesa's software renderer compiles the compositor's shaders at every start:
    // about 3 s of CPU before the first frames, many times that on a busy machine.
    MESA_SHADER_CACHE_DIR: shaderCache,
  };
  delete env.WAYLAND_DISPLAY;
  return env;
}

// Scripts that wait for the page to draw wait on rendered frames; the driver's default of 30 s
// is less than a first frame can take under load.
const SESSION_TIMEOUTS = { timeouts: { script: 120000 } };

// `cloudPort`: the stand-in's port when the pages were built for a fixed one; any free one else.
export async function startWindow({ cloudPort } = {}) {
  const { root, home, dialogAnswers, openerLog } = prepareHome();
  const display = await startDisplay();
  const cloudData = join(root, "cloud");
  const cloud = await startCloud(cloudData, cloudPort);
  const port = await freePort();
  const env = windowEnvironment(home, display.display, cloud.api);
  const driver = track(spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" }));
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);
  const session = await Session.create(base, {
    ...SESSION_TIMEOUTS,
    "webkitgtk:browserOptions": {
      binary: join(buildDir, "kivoland"),
      args: ["--automation", "--dialog-answers", dialogAnswers, "--opener-log", openerLog],
    },
  });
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
      await stop(driver);
      await stop(cloud.process);
      await stop(display.process);
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
}

// The window of a program the test starts itself (the driver attaches to it), so the program
// can replace itself, as a restart does, and be driven again afterwards through `reconnect`.
// `prepareCloud(cloudData)` runs once the stand-in is up and before the program starts.
export async function startProgramWindow({ program, cloudPort, prepareCloud = () => undefined }) {
  const { root, home } = prepareHome();
  const display = await startDisplay();
  const cloudData = join(root, "cloud");
  const cloud = await startCloud(cloudData, cloudPort);
  prepareCloud(cloudData, cloud.api);
  const inspector = await freePort();
  const env = { ...windowEnvironment(home, display.display, cloud.api), WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` };
  let output = "";
  const app = track(spawn(program, ["--automation"], { env, stdio: ["ignore", "ignore", "pipe"] }));
  app.stderr.on("data", (chunk) => {
    output = (output + chunk).slice(-4000);
  });
  const port = await freePort();
  const driver = track(
    spawn("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${inspector}`, "--replace-on-new-session"], {
      env,
      stdio: "ignore",
    }),
  );
  const base = `http://127.0.0.1:${port}`;
  await waitForDriver(base);
  // The program's inspector listens once its window is up; until then a session is refused.
  async function connect() {
    const deadline = Date.now() + 60000;
    for (;;) {
      if (app.exitCode !== null || app.signalCode !== null) throw new Error(`the program ended: ${output}`);
      try {
        return await Session.create(base, SESSION_TIMEOUTS);
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`no session with the program: ${error.message}; ${output}`);
        await new Promise((done) => setTimeout(done, 200));
      }
    }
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
    async stop() {
      await window.session.close().catch(() => undefined);
      await stop(app);
      await stop(driver);
      await stop(cloud.process);
      await stop(display.process);
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
  return window;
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
