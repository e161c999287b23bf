// The window tests' own start: a part that fails to start ends the run at once, with the reason,
// instead of leaving the display it started keeping node alive.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));

describe("the window tests' start", () => {
  it("ends at once with the reason when the stand-in cannot start", () => {
    const started = Date.now();
    // The inner run is a test run of its own, not a part of this one.
    const { NODE_TEST_CONTEXT: _, ...env } = process.env;
    const run = spawnSync(process.execPath, [join(here, "run.mjs"), "window"], {
      env: { ...env, KIVO_SIM_BINARY: "/bin/false" },
      encoding: "utf8",
      // Far above what a failed start takes; only a run that hangs reaches it.
      timeout: 120000,
    });
    assert.equal(run.signal, null, `the run hung and was killed after ${Date.now() - started} ms`);
    assert.notEqual(run.status, 0);
    assert.match(run.stdout + run.stderr, /mirevale-sim ended with 1/);
  });
});
