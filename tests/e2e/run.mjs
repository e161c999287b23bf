// Runs the window tests when this machine can: a virtual display, WebKitWebDriver and a built
// kivoland. Otherwise it says what is missing and exits 77, which CTest counts as skipped.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const buildDir = resolve(process.env.KIVO_BUILD_DIR ?? "build");

function onPath(program) {
  return spawnSync("sh", ["-c", `command -v ${program}`], { stdio: "ignore" }).status === 0;
}

const missing = [];
if (!onPath("Xvfb")) missing.push("Xvfb (Debian package xvfb)");
if (!onPath("WebKitWebDriver")) missing.push("WebKitWebDriver (Debian package webkit2gtk-driver)");
if (!onPath("ffmpeg")) missing.push("ffmpeg");
for (const binary of ["kivoland", "mirevale-sim"]) {
  if (!existsSync(join(buildDir, binary))) missing.push(`${binary} in ${buildDir}`);
}
if (missing.length) {
  console.log(`Window tests skipped, this machine lacks: ${missing.join(", ")}`);
  process.exit(77);
}

const run = spawnSync(process.execPath, ["--test", "--test-reporter=spec", join(here, "window.test.mjs")], {
  stdio: "inherit",
  env: { ...process.env, KIVO_BUILD_DIR: buildDir },
});
process.exit(run.status ?? 1);
