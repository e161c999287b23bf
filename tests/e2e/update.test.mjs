// Self-update in the real window. An installation made from this build, stamped with its own
// version and a key made here, finds the next version in the stand-in's feed; "立即更新" first
// meets an archive with one byte changed, which is refused while the dialog stays, then the
// signed archive, which installs; the program restarts into the new version.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readdirSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { waitFor } from "./lib/pages.mjs";
import {
  makeInstallation,
  makeSigningKey,
  packInstallation,
  PLATFORM,
  releaseComment,
  sha256,
  stampedVersion,
} from "./lib/release.mjs";
import { artifactDir, buildDir, startProgramWindow, step } from "./lib/window.mjs";
import { assertAccessible } from "./lib/access.mjs";

let window;
const scene = {};

function nextPatch(version) {
  const [major, minor, patch] = version.split(/[.+-]/).map(Number);
  return `${major}.${minor}.${patch + 1}`;
}

function serve(cloudData, archive) {
  mkdirSync(join(cloudData, "updates", "files"), { recursive: true });
  writeFileSync(join(cloudData, "updates", "files", scene.archiveName), archive);
}

function writeFeed(cloudData, cloudApi) {
  const feed = {
    version: scene.next,
    notes: "修复了一些问题\n提升了稳定性",
    pub_date: new Date().toISOString(),
    platforms: { [PLATFORM]: { url: `${cloudApi}/app/download/${scene.archiveName}`, signature: scene.signature } },
  };
  writeFileSync(join(cloudData, "updates", "latest.json"), JSON.stringify(feed));
}

function textOf(css) {
  return window.session.execute(
    `const element = document.querySelector(arguments[0]);
     return element ? element.textContent : null;`,
    [css],
  );
}

// Whether the toast is there and done fading in, so a screenshot shows it.
function toastShown(message) {
  return window.session.execute(
    `const toast = [...document.querySelectorAll(".toast-message")].find((e) => e.textContent === arguments[0]);
     return Boolean(toast) && getComputedStyle(toast.closest(".toast")).opacity === "1";`,
    [message],
  );
}

function updateButton() {
  return window.session.execute(
    `const b = [...document.querySelectorAll("[role=dialog] button")].find((e) => e.textContent === "立即更新");
     return b ? {enabled: !b.disabled} : null;`,
  );
}

async function clickUpdate() {
  await waitFor("an enabled 立即更新", async () => (await updateButton())?.enabled);
  await window.session.click(await window.session.findByXPath(`//div[@role="dialog"]//button[.="立即更新"]`));
}

async function saveScreenshot(name) {
  await assertAccessible(window.session, name);
  mkdirSync(artifactDir, { recursive: true });
  writeFileSync(join(artifactDir, name), await window.session.screenshot());
}

function besideInstallation() {
  return readdirSync(join(scene.root, "opt")).filter((name) => name !== "kivoland");
}

before(async () => {
  scene.root = mkdtempSync(join(tmpdir(), "kivo-update-"));
  const key = makeSigningKey();
  scene.running = stampedVersion(join(buildDir, "kivoland"));
  scene.next = nextPatch(scene.running);
  scene.program = makeInstallation(buildDir, join(scene.root, "opt", "kivoland"), scene.running, key.publicKey);
  scene.installedHash = sha256(scene.program);
  const release = join(scene.root, "release");
  scene.newHash = sha256(makeInstallation(buildDir, release, scene.next, key.publicKey));
  scene.archiveName = `kivoland-${scene.next}-${PLATFORM}.tar.gz`;
  scene.archive = packInstallation(release, join(scene.root, scene.archiveName));
  scene.signature = key.sign(scene.archive, releaseComment(scene.next, scene.archiveName));
  const spoiled = Buffer.from(scene.archive);
  spoiled[spoiled.length >> 1] ^= 0x01;
  window = await startProgramWindow({
    program: scene.program,
    prepareCloud(cloudData, cloudApi) {
      scene.cloudData = cloudData;
      serve(cloudData, spoiled);
      writeFeed(cloudData, cloudApi);
    },
  });
});

after(async () => {
  await window?.stop();
  rmSync(scene.root, { recursive: true, force: true });
});

describe("self-update", () => {
  it("the dialog offers the next version", () =>
    step(window, "update-dialog", async () => {
      assert.equal(window.session.capabilities.browserVersion, scene.running);
      const text = await waitFor("the update dialog", () => textOf("[role=dialog]"), 60000);
      assert.match(text, /发现新版本/);
      assert.match(text, new RegExp(`新版本 v${scene.next.replaceAll(".", "\\.")} 已发布，建议立即更新。`));
      assert.match(text, /修复了一些问题/);
      await window.session.type(await window.session.activeElement(), "\uE004");
      await saveScreenshot("update-dialog.png");
    }));

  it("an archive with one byte changed is refused and the update is offered again", () =>
    step(window, "update-refused", async () => {
      await clickUpdate();
      await waitFor("the failure toast", () => toastShown("下载失败，请稍后重试"), 60000);
      assert.deepEqual(await updateButton(), { enabled: true });
      assert.equal(sha256(scene.program), scene.installedHash);
      assert.deepEqual(besideInstallation(), []);
      await saveScreenshot("update-refused.png");
    }));

  it("立即更新 installs the signed archive and the window comes back as the new version", () =>
    step(window, "update-installed", async () => {
      serve(scene.cloudData, scene.archive);
      await clickUpdate();
      await waitFor("the success toast", () => toastShown("下载完成，即将重启…"), 60000);
      await saveScreenshot("update-installing.png");
      await waitFor("the new program in place", () => sha256(scene.program) === scene.newHash, 60000);
      // The restart replaces the process image, which ends the driver's session with it.
      const old = window.session;
      await waitFor("the restart", () => old.url().then(() => false, () => true), 60000);
      const session = await window.reconnect();
      assert.equal(session.capabilities.browserVersion, scene.next);
      assert.equal(readlinkSync(`/proc/${window.pid}/exe`), scene.program);

      // The restarted program is the new version: the feed's offer is no longer newer.
      const answer = await waitFor("the bridge", () =>
        session.executeAsync(
          `const done = arguments[0];
           window.webkit.messageHandlers.kivo.postMessage({cmd: "plugin:updater|check", args: {}})
             .then(done, () => done(null));`,
        ),
      60000);
      assert.deepEqual(typeof answer === "string" ? JSON.parse(answer) : answer, { ok: true, value: null });
      assert.equal(await textOf("[role=dialog]"), null);
      // Once it has started, the old copy is gone.
      await waitFor("the old copy removed", () => besideInstallation().length === 0);
      await saveScreenshot("update-restarted.png");
    }));
});
