// What the tests need to know about the embedded pages, and how they wait on what the pages show.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

// The cloud address the pages were built with, as their scripts carry it; null when none is found.
export function pagesCloudBase(pagesDir) {
  const assets = join(pagesDir, "assets");
  let scripts;
  try {
    scripts = readdirSync(assets).filter((name) => name.endsWith(".js"));
  } catch {
    return null;
  }
  for (const name of scripts) {
    const match = readFileSync(join(assets, name), "utf8").match(/"(https?:\/\/[^"\s]+\/api\/v1)"/);
    if (match) return match[1];
  }
  return null;
}

// The port of a stand-in on loopback that the pages were built for, or null.
export function standInPort(cloudBase) {
  const match = cloudBase?.match(/^http:\/\/127\.0\.0\.1:(\d+)\/api\/v1$/);
  return match ? Number(match[1]) : null;
}

// Polls `probe` until it gives something other than null, undefined or false.
export async function waitFor(what, probe, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last !== null && last !== undefined && last !== false) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((done) => setTimeout(done, 50));
  }
}
