// The switch that points the pages at another stand-in exists only in pages built for a stand-in
// on loopback; pages built for the service call their own address and nothing else.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..", "..", "web");
const SWITCH_KEY = "kivo_stand_in_cloud_base";
const out = mkdtempSync(join(tmpdir(), "kivo-pages-"));
after(() => rmSync(out, { recursive: true, force: true }));

function outDirFor(cloudBase) {
  return join(out, cloudBase ? "stand-in" : "service");
}

const built = new Set();

// The scripts of the pages built for the given cloud address (none: the built-in one), built once.
function scriptsBuiltFor(cloudBase) {
  const outDir = outDirFor(cloudBase);
  if (!built.has(outDir)) build(cloudBase, outDir);
  const assets = join(outDir, "assets");
  return readdirSync(assets)
    .filter((name) => name.endsWith(".js"))
    .map((name) => readFileSync(join(assets, name), "utf8"))
    .join("\n");
}

function build(cloudBase, outDir) {
  const env = { ...process.env };
  if (cloudBase) env.KIVO_CLOUD_BASE = cloudBase;
  else delete env.KIVO_CLOUD_BASE;
  const run = spawnSync(join(web, "node_modules", ".bin", "vite"), ["build", "--outDir", outDir, "--logLevel", "error"], {
    cwd: web,
    env,
    encoding: "utf8",
  });
  assert.equal(run.status, 0, run.stderr);
  built.add(outDir);
}

describe("the pages' stand-in switch", () => {
  it("is left out of pages built for the service", () => {
    const scripts = scriptsBuiltFor(null);
    assert.ok(scripts.includes('"https://api.mirevale.com/api/v1"'));
    assert.ok(!scripts.includes(SWITCH_KEY));
  });

  it("is in pages built for a stand-in on loopback", () => {
    assert.ok(scriptsBuiltFor("http://127.0.0.1:8787/api/v1").includes(SWITCH_KEY));
  });
});

// The window serves a path from the file of that name; a reloaded page needs one for its route.
describe("the pages' route files", () => {
  it("exist for every route of the router", () => {
    scriptsBuiltFor(null);
    const app = readFileSync(join(web, "src", "App.tsx"), "utf8");
    const routes = [...app.matchAll(/<Route path="\/([^"*]+)"/g)].map((match) => match[1]);
    assert.ok(routes.includes("projects/video-replacement"));
    const missing = routes.filter((route) => !existsSync(join(outDirFor(null), `${route}.html`)));
    assert.deepEqual(missing, []);
  });
});
