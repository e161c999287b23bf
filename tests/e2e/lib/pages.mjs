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

// Whether the pages were built for a stand-in on loopback (and so may be pointed at another).
export function isStandInAddress(cloudBase) {
  return /^http:\/\/127\.0\.0\.1:\d+\/api\/v1$/.test(cloudBase ?? "");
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

// Posts one call to the bridge from inside the page; resolves with the reply envelope, or with
// {rejected: text} when the bridge itself refused.
export function callCore(session, cmd, args = {}) {
  return session.executeAsync(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.kivo.postMessage({cmd, args}).then(done, (e) => done({rejected: String(e)}));`,
    [cmd, args],
  );
}

// Fetches a URL from the page: status, selected headers and the body's length.
export function pageFetch(session, url, headers = {}) {
  return session.executeAsync(
    `const [url, headers, done] = arguments;
     fetch(url, {headers}).then(async (r) => done({
       status: r.status,
       type: r.headers.get("Content-Type"),
       range: r.headers.get("Content-Range"),
       length: (await r.arrayBuffer()).byteLength,
     }), (e) => done({error: String(e)}));`,
    [url, headers],
  );
}
