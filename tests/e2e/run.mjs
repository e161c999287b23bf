// Runs one file of window tests when this machine can: a virtual display, WebKitWebDriver and a
// built kivoland. Otherwise it says what is missing and exits 77, which CTest counts as skipped;
// under CI (the variable CI set) a missing piece fails the run instead, so CI never passes by
// skipping.
//   node run.mjs [window|auth|workspace|update|run|harness|video|image|billing|replacement|close|interrupt]
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { isStandInAddress, pagesCloudBase } from "./lib/pages.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.KIVO_BUILD_DIR ?? "build");
const pagesDir = resolve(process.env.KIVO_PAGES_DIR ?? join(here, "..", "..", "web", "dist"));

// The sign-in tests drive the pages themselves, so the pages must be built for a stand-in on
// loopback: only those can be pointed at the stand-in a run starts.
const suites = {
  window: { file: "window.test.mjs" },
  auth: { file: "auth.test.mjs", pagesOnStandIn: true },
  workspace: { file: "workspace.test.mjs", pagesOnStandIn: true, needsPillow: true, needsPointer: true },
  // The update feed's address is built in from the same cloud address as the pages'; a build for
  // a stand-in on loopback follows the run's stand-in, as the pages do.
  update: { file: "update.test.mjs", pagesOnStandIn: true },
  run: { file: "run.test.mjs" },
  harness: { file: "harness.test.mjs" },
  video: { file: "video.test.mjs", pagesOnStandIn: true, needsProbe: true },
  image: { file: "image.test.mjs", pagesOnStandIn: true, needsPillow: true },
  billing: { file: "billing.test.mjs", pagesOnStandIn: true },
  replacement: { file: "replacement.test.mjs", pagesOnStandIn: true, needsProbe: true, needsPointer: true },
  close: { file: "close.test.mjs", pagesOnStandIn: true, needsPointer: true },
  interrupt: { file: "interrupt.test.mjs", pagesOnStandIn: true },
};
const name = process.argv[2] ?? "window";
const suite = suites[name];
if (!suite) {
  console.error(`Unknown window test suite ${name}; known: ${Object.keys(suites).join(", ")}`);
  process.exit(2);
}

function onPath(program) {
  return spawnSync("sh", ["-c", `command -v ${program}`], { stdio: "ignore" }).status === 0;
}

const missing = [];
if (!onPath("Xvfb")) missing.push("Xvfb (Debian package xvfb)");
if (!onPath("WebKitWebDriver")) missing.push("WebKitWebDriver (Debian package webkit2gtk-driver)");
if (!onPath("ffmpeg")) missing.push("ffmpeg");
// The joined film is measured as a player would read it.
if (suite.needsProbe && !onPath("ffprobe")) missing.push("ffprobe (Debian package ffmpeg)");
if (suite.needsPointer && !onPath("xdotool")) missing.push("xdotool (Debian package xdotool)");
// The exported files are checked by decoding them as a person's image viewer would.
if (suite.needsPillow && spawnSync("/usr/bin/python3", ["-c", "import PIL"], { stdio: "ignore" }).status !== 0) {
  missing.push("Pillow for /usr/bin/python3 (Debian package python3-pil)");
}
if (name === "update" && !onPath("strip")) missing.push("strip (Debian package binutils)");
for (const binary of ["kivoland", "mirevale-sim"]) {
  if (!existsSync(join(buildDir, binary))) missing.push(`${binary} in ${buildDir}`);
}
const env = { ...process.env, KIVO_BUILD_DIR: buildDir };
if (suite.pagesOnStandIn) {
  const base = pagesCloudBase(pagesDir);
  const forStandIn = isStandInAddress(base);
  if (!forStandIn) {
    missing.push(`pages built for a stand-in on loopback (${pagesDir} calls ${base ?? "nothing"}; make test builds them so)`);
  }
  const program = join(buildDir, "kivoland");
  if (name === "update" && forStandIn && existsSync(program) && !readFileSync(program).includes(`${base}/app/latest`)) {
    missing.push(`a kivoland built for the pages' stand-in (update feed ${base}/app/latest; make test builds it so)`);
  }
}
if (missing.length) {
  if (process.env.CI) {
    console.error(`Window tests cannot run, this machine lacks: ${missing.join(", ")}`);
    process.exit(1);
  }
  console.log(`Window tests skipped, this machine lacks: ${missing.join(", ")}`);
  process.exit(77);
}

const run = spawnSync(process.execPath, ["--test", "--test-reporter=tap", join(here, suite.file)], {
  stdio: "inherit",
  env,
});
process.exit(run.status ?? 1);
