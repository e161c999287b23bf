// The real window under a virtual display, driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { callCore, pageFetch as fetchInPage } from "./lib/pages.mjs";
import { artifactDir, buildDir, startWindow, step } from "./lib/window.mjs";
import { assertAccessible } from "./lib/access.mjs";

const DEMO_PHONE = "13800000000";
const DEMO_PASSWORD = "kivoland-demo";
const STORAGE_KEY = "0123456789abcdef0123456789abcdef.png";
const CLIP = "7d444840-9dc0-11d1-b245-5ffdce74fad2";

let window;

function core(cmd, args = {}) {
  return callCore(window.session, cmd, args);
}

function pageFetch(url, headers = {}) {
  return fetchInPage(window.session, url, headers);
}

// Signs the demo account in at the stand-in and opens its workspace through the bridge.
async function openDemoWorkspace() {
  const login = await fetch(`${window.cloudApi}/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ phone: DEMO_PHONE, password: DEMO_PASSWORD }),
  });
  assert.equal(login.status, 200, "the stand-in refused the demo account's sign-in");
  const { access_token: token } = await login.json();
  const me = await (await fetch(`${window.cloudApi}/auth/me`, { headers: { Authorization: `Bearer ${token}` } })).json();
  const opened = await core("open_workspace", { token, expectedUserId: me.id });
  assert.equal(opened.ok, true, JSON.stringify(opened));
  return { userId: me.id, sessionId: opened.value.session_id, token };
}

function accountFolder(userId) {
  return join(window.dataRoot, "accounts", userId);
}

function writeWorkspaceMedia(userId) {
  const storage = join(accountFolder(userId), "storage");
  const clip = join(accountFolder(userId), "video-replacement", CLIP);
  mkdirSync(storage, { recursive: true });
  mkdirSync(clip, { recursive: true });
  const quiet = { stdio: "ignore" };
  execFileSync("ffmpeg", ["-y", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", join(storage, STORAGE_KEY)], quiet);
  // H.264 with AAC, the common MP4: the window needs a decoder for each and an audio
  // sink even where there is no sound card.
  execFileSync(
    "ffmpeg",
    ["-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=24", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
      "-t", "8", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart", join(clip, "source.mp4")],
    quiet,
  );
}

before(async () => {
  window = await startWindow();
});

after(async () => {
  await window?.stop();
});

describe("the window", () => {
  it("opens as the window main, 800 by 600, on the embedded pages", () =>
    step(window, "window", async () => {
      assert.match(await window.session.url(), /^kivo:\/\/localhost\//);
      // The pages draw after their scripts have run; the screenshot waits for the first paint.
      await window.session.executeAsync(
        `const done = arguments[0]; const start = Date.now();
         const ready = () => document.readyState === "complete" &&
           (!document.getElementById("root") || document.getElementById("root").childElementCount > 0);
         const wait = () => ready() || Date.now() - start > 5000
           ? requestAnimationFrame(() => requestAnimationFrame(() => done()))
           : setTimeout(wait, 50);
         wait();`,
      );
      const rect = await window.session.windowRect();
      assert.deepEqual([rect.width, rect.height], [800, 600]);
      await assertAccessible(window.session, "window.png");
      mkdirSync(artifactDir, { recursive: true });
      writeFileSync(join(artifactDir, "window.png"), await window.session.screenshot());
    }));

  it("keeps the web view's data private and admits one program per data root", () =>
    step(window, "single-instance", async () => {
      assert.equal(statSync(join(window.dataRoot, "webview")).mode & 0o777, 0o700);
      const second = spawnSync(join(buildDir, "kivoland"), ["--automation"], {
        env: window.env,
        encoding: "utf8",
        timeout: 20000,
      });
      assert.equal(second.status, 1);
      assert.match(second.stderr, /已在运行/);
    }));

  it("answers ping through the bridge", () =>
    step(window, "ping", async () => {
      assert.deepEqual(await core("ping"), { ok: true, value: "pong" });
    }));

  it("hands an AppError over as an object with message and code", () =>
    step(window, "app-error", async () => {
      const reply = await core("open_external", { url: "mailto:someone@example.org" });
      assert.deepEqual(reply, { ok: false, error: { message: "仅支持 HTTP 或 HTTPS 外部链接", code: "error" } });
    }));

  it("hands the reply over in the core's key order", () =>
    step(window, "key-order", async () => {
      const text = await window.session.executeAsync(
        `const done = arguments[0];
         window.webkit.messageHandlers.kivo.postMessage({cmd: "open_external", args: {url: "mailto:someone@example.org"}})
           .then((reply) => done(JSON.stringify(reply)), (e) => done("rejected: " + e));`,
      );
      assert.equal(text, '{"ok":false,"error":{"message":"仅支持 HTTP 或 HTTPS 外部链接","code":"error"}}');
    }));

  it("hands a refusal of the arguments over as plain text", () =>
    step(window, "refusal", async () => {
      const reply = await core("close_workspace", {});
      assert.equal(reply.ok, false);
      assert.equal(typeof reply.text, "string");
      assert.match(reply.text, /sessionId/);
      assert.equal(reply.error, undefined);
      const unknown = await core("Ping");
      assert.equal(typeof unknown.text, "string");
      // A lone surrogate, made in the page: the web view's JSON writes it as an escape.
      const broken = await window.session.executeAsync(
        `const done = arguments[0];
         window.webkit.messageHandlers.kivo.postMessage({cmd: "close_workspace", args: {sessionId: String.fromCharCode(0xd800)}})
           .then(done, (e) => done({rejected: String(e)}));`,
      );
      assert.equal(broken.text, "command `close_workspace`: key `sessionId` is invalid: it holds text that is not valid Unicode");
    }));

  it("hands a reply longer than one message over whole, cut between characters", () =>
    step(window, "long-reply", async () => {
      // The refusal repeats the name: about 2.6 MB of one-, three- and four-byte characters.
      const result = await window.session.executeAsync(
        `const done = arguments[0];
         const name = "a界😀".repeat(300000);
         window.webkit.messageHandlers.kivo.postMessage({cmd: name, args: {}})
           .then((reply) => done({same: reply.text === "command " + name + " not found", length: String(reply.text).length}),
                 (e) => done({rejected: String(e)}));`,
      );
      assert.deepEqual(result, { same: true, length: "command ".length + 4 * 300000 + " not found".length });
    }));

  it("refuses a navigation to another origin and hands it to the system opener", () =>
    step(window, "navigation", async () => {
      const before = await window.session.url();
      await window.session.execute(
        `const a = document.createElement("a");
         a.id = "kivo-e2e-outside"; a.href = "https://example.org/kivo-e2e"; a.textContent = "outside";
         a.style = "position:fixed;left:10px;top:10px;font-size:40px;z-index:99999;background:#fff";
         document.body.appendChild(a);`,
      );
      await window.session.click(await window.session.find("#kivo-e2e-outside"));
      let opened = "";
      for (let i = 0; i < 50 && !opened; i += 1) {
        await new Promise((done) => setTimeout(done, 100));
        opened = readFileSync(window.openerLog, "utf8");
      }
      assert.equal(opened, "https://example.org/kivo-e2e\n");
      assert.equal(await window.session.url(), before);
    }));

  it("draws the not-found page's emoji in colour, not as a missing glyph", () =>
    step(window, "not-found", async () => {
      await window.session.navigate("kivo://localhost/no-such-page");
      // The emoji drawn the way the page draws it: a colour font paints its own colours, a
      // missing glyph is a box in the text colour.
      const coloured = await window.session.executeAsync(
        `const done = arguments[0]; const start = Date.now();
         const wait = () => {
           const emoji = document.querySelector(".fallback-emoji");
           if (!emoji) return Date.now() - start > 20000 ? done(-1) : setTimeout(wait, 50);
           document.fonts.ready.then(() => {
             const canvas = document.createElement("canvas");
             canvas.width = canvas.height = 96;
             const context = canvas.getContext("2d");
             context.font = "64px " + getComputedStyle(emoji).fontFamily;
             context.fillStyle = "#000";
             context.textBaseline = "top";
             context.fillText(emoji.textContent.trim(), 8, 8);
             const pixels = context.getImageData(0, 0, 96, 96).data;
             let count = 0;
             for (let i = 0; i < pixels.length; i += 4) {
               const [r, g, b, a] = pixels.slice(i, i + 4);
               if (a > 0 && Math.max(r, g, b) - Math.min(r, g, b) > 40) count += 1;
             }
             done(count);
           });
         };
         wait();`,
      );
      assert.ok(coloured > 100, `the emoji has ${coloured} coloured pixels`);
      await assertAccessible(window.session, "not-found.png");
      mkdirSync(artifactDir, { recursive: true });
      writeFileSync(join(artifactDir, "not-found.png"), await window.session.screenshot());
    }));

  describe("with an open workspace", () => {
    let account;
    let replacementClip;

    before(() =>
      step(window, "open-workspace", async () => {
        account = await openDemoWorkspace();
        writeWorkspaceMedia(account.userId);
      }));

    it("serves an image and a 206 range through kivo-asset", () =>
      step(window, "kivo-asset", async () => {
        const image = await pageFetch(`kivo-asset://localhost/${account.sessionId}_${STORAGE_KEY}?v=1`);
        assert.equal(image.status, 200);
        assert.equal(image.type, "image/png");
        assert.ok(image.length > 0);
        const shown = await window.session.executeAsync(
          `const [src, done] = arguments; const img = new Image();
           img.onload = () => done(img.naturalWidth); img.onerror = () => done(-1); img.src = src;`,
          [`kivo-asset://localhost/${account.sessionId}_${STORAGE_KEY}`],
        );
        assert.equal(shown, 64);
        const slice = await pageFetch(`kivo-asset://localhost/${account.sessionId}_${CLIP}_source.mp4`, {
          Range: "bytes=100-199",
        });
        assert.equal(slice.status, 206);
        assert.equal(slice.length, 100);
        assert.match(slice.range, /^bytes 100-199\/\d+$/);
      }));

    it("plays and seeks an mp4 through the media server", () =>
      step(window, "media", async () => {
        const result = await window.session.executeAsync(
          `const [path, done] = arguments;
           const video = document.createElement("video");
           video.muted = true;
           video.src = window.__kivoMediaBase + "/" + path;
           document.body.appendChild(video);
           const fail = (why) => done({error: why + " " + (video.error ? video.error.code : "")});
           video.onerror = () => fail("error");
           video.addEventListener("playing", () => {
             video.addEventListener("seeked", () => done({time: video.currentTime, duration: video.duration}), {once: true});
             video.currentTime = 6;
           }, {once: true});
           video.play().catch((e) => fail(String(e)));`,
          [`${account.sessionId}_${CLIP}_source.mp4`],
        );
        assert.equal(result.error, undefined, result.error);
        assert.ok(Math.abs(result.time - 6) < 0.5, `seeked to ${result.time}`);
        assert.ok(result.duration > 7.5);
        const media = await window.session.execute("return window.__kivoMediaBase");
        assert.match(media, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{64}$/);
      }));

    it("answers the app page only, never a frame the page makes", () =>
      step(window, "frames", async () => {
        // The policy's frame-src 'none' keeps what the frames would load out (WebKit applies it
        // to srcdoc too), so the frames' scripts are run by the driver: what a script inside such
        // a frame could try.
        await window.session.execute(
          `for (const [id, extra] of [["kivo-e2e-sandboxed", {src: "about:blank"}],
                                     ["kivo-e2e-srcdoc", {srcdoc: "<p>made by the page</p>"}]]) {
             const frame = document.createElement("iframe");
             frame.id = id;
             frame.setAttribute("sandbox", "allow-scripts");
             Object.assign(frame, extra);
             document.body.appendChild(frame);
           }`,
        );
        for (const id of ["kivo-e2e-sandboxed", "kivo-e2e-srcdoc"]) {
          await window.session.switchToFrame(await window.session.find(`#${id}`));
          // Every way a script of the frame could reach the bridge: its own handler, the top
          // frame's, and the top frame's relay.
          const tried = await window.session.executeAsync(
            `const [session, done] = arguments;
             const call = {cmd: "list_projects", args: {workspaceSession: session}};
             const seen = {origin: window.origin};
             const reach = (what) => { try { return what(); } catch (e) { return "refused: " + e.name; } };
             const own = window.webkit?.messageHandlers?.kivo;
             const top = reach(() => window.top.webkit.messageHandlers.kivo);
             seen.own = own ? "handler" : "none";
             seen.top = typeof top === "string" ? top : "handler";
             seen.relay = reach(() => { window.top.document.dispatchEvent(new CustomEvent("kivo-bridge-call",
               {detail: JSON.stringify({id: 1, ...call})})); return "sent"; });
             const answers = [own, top].filter((h) => h && typeof h.postMessage === "function")
               .map((h) => h.postMessage(call).then((r) => JSON.stringify(r), (e) => "rejected: " + e));
             Promise.all(answers).then((got) => done({...seen, answers: got}));`,
            [account.sessionId],
          );
          await window.session.switchToParentFrame();
          assert.deepEqual(
            tried,
            { origin: "null", own: "none", top: "refused: SecurityError", relay: "refused: SecurityError", answers: [] },
            `${id}: ${JSON.stringify(tried)}`,
          );
        }
        const app = await core("list_projects", { workspaceSession: account.sessionId });
        assert.equal(app.ok, true, JSON.stringify(app));
        await window.session.execute(
          `for (const id of ["kivo-e2e-sandboxed", "kivo-e2e-srcdoc"]) document.getElementById(id).remove();`,
        );
      }));

    it("keeps a project's fields in the order the core writes them", () =>
      step(window, "project-key-order", async () => {
        const created = await core("create_project", { workspaceSession: account.sessionId, body: { name: "顺序", type: "comic" } });
        assert.equal(created.ok, true, JSON.stringify(created));
        const keys = await window.session.executeAsync(
          `const [session, done] = arguments;
           window.webkit.messageHandlers.kivo.postMessage({cmd: "list_projects", args: {workspaceSession: session}})
             .then((reply) => done(Object.keys(reply.value[0])), (e) => done("rejected: " + e));`,
          [account.sessionId],
        );
        assert.deepEqual(keys, ["id", "name", "script", "status", "style_id", "style_name", "narrator_voice_id",
          "aspect_ratio", "type", "shot_count", "cover_storage_key", "created_at", "updated_at"]);
      }));

    it("takes an upload as Base64 in pieces and refuses Base64 that is not canonical", () =>
      step(window, "upload", async () => {
        const project = await core("create_project", { workspaceSession: account.sessionId, body: { name: "上传", type: "comic" } });
        const shot = await core("add_shot", { workspaceSession: account.sessionId, projectId: project.value.id, body: {} });
        assert.equal(shot.ok, true, JSON.stringify(shot));
        // 3 MiB: a text of several of the relay's pieces, with the whole byte range in it.
        const result = await window.session.executeAsync(
          `const [session, shotId, done] = arguments;
           const bytes = new Uint8Array(3 << 20);
           for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 131 + (i >> 9)) & 255;
           // A 1 × 1 PNG first: only a picture of the named format is taken; what follows its
           // end is kept as sent.
           bytes.set(Uint8Array.fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGM4IScHAAK2AQU0pnWqAAAAAElFTkSuQmCC"));
           const upload = (encoded) => window.webkit.messageHandlers.kivo.postMessage(
             {cmd: "upload_shot_image", args: {workspaceSession: session, shotId, bytes: encoded, filename: "a.png"}});
           (async () => {
             const image = await upload(bytes.toBase64());
             const stored = new Uint8Array(await (await fetch("kivo-asset://localhost/" + session + "_" + image.value.storage_key)).arrayBuffer());
             const same = stored.length === bytes.length && stored.every((b, i) => b === bytes[i]);
             const array = await upload([1, 256]);
             const noncanonical = await upload("+/9=");
             done({ok: image.ok, same, array: array.text, noncanonical: noncanonical.text});
           })().catch((e) => done({error: String(e)}));`,
          [account.sessionId, shot.value.id],
        );
        assert.equal(result.error, undefined, result.error);
        assert.equal(result.ok, true);
        assert.equal(result.same, true);
        assert.match(result.array, /key `bytes` is invalid/);
        assert.equal(result.noncanonical, result.array);
      }));

    it("imports a reference through the picker and hands a frame to the page as JPEG bytes", () =>
      step(window, "replacement-frame", async () => {
        const picked = join(dirname(window.dialogAnswers), "参考.mp4");
        execFileSync(
          "ffmpeg",
          ["-y", "-f", "lavfi", "-i", "testsrc=size=320x180:rate=30", "-t", "5", "-pix_fmt", "yuv420p", "-c:v", "libx264", picked],
          { stdio: "ignore" },
        );
        writeFileSync(window.dialogAnswers, JSON.stringify({ pick_files: [[picked]] }));
        const imported = await core("import_replacement_video", { workspaceSession: account.sessionId });
        assert.equal(imported.ok, true, JSON.stringify(imported));
        assert.deepEqual(
          { name: imported.value.name, frames: imported.value.frames, width: imported.value.width, height: imported.value.height },
          { name: "参考.mp4", frames: 120, width: 1280, height: 720 },
        );
        // As the page's command layer does: the envelope's bytes become a Uint8Array, which the web
        // view itself must decode as a JPEG.
        const frame = await window.session.executeAsync(
          `const [args, done] = arguments;
           window.webkit.messageHandlers.kivo.postMessage({cmd: "replacement_frame", args}).then(async (reply) => {
             const envelope = typeof reply === "string" ? JSON.parse(reply) : reply;
             if (!envelope.ok || typeof envelope.bytes !== "string") return done({envelope});
             const binary = atob(envelope.bytes);
             const bytes = new Uint8Array(binary.length);
             for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
             try {
               const picture = await createImageBitmap(new Blob([bytes], {type: "image/jpeg"}));
               done({uint8: bytes instanceof Uint8Array, head: [bytes[0], bytes[1]], width: picture.width, height: picture.height});
             } catch (e) {
               done({decodeError: String(e)});
             }
           }, (e) => done({rejected: String(e)}));`,
          [{ workspaceSession: account.sessionId, draftId: imported.value.id, frame: 119 }],
        );
        assert.deepEqual(frame, { uint8: true, head: [0xff, 0xd8], width: 960, height: 540 });
        const beyond = await core("replacement_frame", { workspaceSession: account.sessionId, draftId: imported.value.id, frame: 120 });
        assert.deepEqual(beyond, { ok: false, error: { message: "请选择参考视频范围内的画面", code: "error" } });
        replacementClip = imported.value;
      }));

    it("renders the depth reference while the page hears its progress", () =>
      step(window, "replacement-render", async () => {
        assert.ok(replacementClip, "the import step did not leave a clip");
        const shots = [{ end: 120, marks: [{ frame: 0, person: 1, box: [0.25, 0.1, 0.5, 0.9] }] }];
        const args = { workspaceSession: account.sessionId, draftId: replacementClip.id, shots, personCount: 1, operationId: randomUUID() };
        // Events reach the pages through the function the bridge defines; the page records the
        // render's own ones on their way to the bridge's listeners while the command runs.
        const seen = await window.session.executeAsync(
          `const [args, done] = arguments;
           const name = "video-replacement-progress-" + args.operationId;
           const bridge = window.__kivoEmit;
           if (typeof bridge !== "function") return done({bridge: typeof bridge});
           const heard = [];
           window.__kivoEmit = (event, payload) => {
             if (event === name) heard.push({keys: Object.keys(payload), ...payload});
             bridge(event, payload);
           };
           window.webkit.messageHandlers.kivo.postMessage({cmd: "prepare_replacement_video", args}).then(
             (reply) => { window.__kivoEmit = bridge; done({reply: typeof reply === "string" ? JSON.parse(reply) : reply, heard}); },
             (e) => { window.__kivoEmit = bridge; done({rejected: String(e)}); });`,
          [args],
        );
        assert.deepEqual(seen.reply, { ok: true, value: null }, JSON.stringify(seen));
        const stages = seen.heard.map((p) => p.stage).filter((stage, i, all) => stage !== all[i - 1]);
        assert.deepEqual(stages, ["loading", "tracking", "depth", "encoding"]);
        for (const progress of seen.heard) {
          assert.deepEqual(progress.keys, ["stage", "frames", "total"]);
          assert.ok(progress.frames <= progress.total, JSON.stringify(progress));
        }
        assert.deepEqual(seen.heard.at(-1), { keys: ["stage", "frames", "total"], stage: "encoding", frames: 150, total: 150 });
        const folder = join(accountFolder(account.userId), "video-replacement", replacementClip.id);
        assert.ok(statSync(join(folder, "depth.mp4")).size > 0);
        assert.equal(
          readFileSync(join(folder, "selection.json"), "utf8"),
          '{"numbered":false,"personCount":1,"shots":[{"end":120,"marks":[{"box":[0.25,0.1,0.5,0.9],"frame":0,"person":1}]}]}',
        );
      }));

    it("ends every session when the page reloads", () =>
      step(window, "reload", async () => {
        const url = `kivo-asset://localhost/${account.sessionId}_${STORAGE_KEY}`;
        assert.equal((await pageFetch(url)).status, 200);
        await window.session.refresh();
        assert.equal((await pageFetch(url)).status, 404);
        const reply = await core("ping_db", { workspaceSession: account.sessionId });
        assert.deepEqual(reply, { ok: false, error: { message: "本地工作区已关闭", code: "cancelled" } });
      }));
  });
});

