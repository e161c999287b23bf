// The program as `make run` starts it (scripts/run: its stand-in, the window, nothing else set),
// taken through a video project's generation the way the pages call the core.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { callCore, pageFetch, waitFor } from "./lib/pages.mjs";
import { startDemo, step } from "./lib/window.mjs";

const DEMO_PHONE = "13800000000";
const DEMO_PASSWORD = "kivoland-demo";

let demo;

// The value of a successful reply; fails the step otherwise.
async function core(cmd, args = {}) {
  const reply = await callCore(demo.session, cmd, args);
  assert.equal(reply.ok, true, `${cmd}: ${JSON.stringify(reply)}`);
  return reply.value;
}

before(async () => {
  demo = await startDemo();
});

after(async () => {
  await demo?.stop();
});

describe("make run", () => {
  it("prints the stand-in's address and the demo account", () =>
    step(demo, "run-output", async () => {
      await waitFor("the demo account line", () => demo.printed().includes(`演示账号: ${DEMO_PHONE}`));
    }));

  it("generates a video with the refresh token the pages add, and gives the project its cover", () =>
    step(demo, "run-video", async () => {
      const login = await fetch(`${demo.cloudApi}/auth/login`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ phone: DEMO_PHONE, password: DEMO_PASSWORD }),
      });
      assert.equal(login.status, 200);
      const { access_token: token, refresh_token: refreshToken, user } = await login.json();
      const { session_id: workspaceSession } = await core("open_workspace", { token, expectedUserId: user.id });

      const [style] = await core("list_styles", { workspaceSession });
      const project = await core("create_project", { workspaceSession, body: { name: "演示影片", type: "video" } });
      await core("update_project", { workspaceSession, projectId: project.id, body: { style_id: style.id } });
      for (const content of ["清晨的码头，渔船靠岸。", "少年跳上甲板，向远方挥手。"]) {
        await core("add_shot", { workspaceSession, projectId: project.id, body: { content } });
      }

      const started = await core("generate_videos", { workspaceSession, projectId: project.id, token, refreshToken });
      const job = await waitFor(
        "the video job to end",
        async () => {
          const current = await core("get_job", { workspaceSession, jobId: started.id });
          return ["pending", "running"].includes(current.status) ? null : current;
        },
        120000,
      );
      assert.equal(job.status, "done", JSON.stringify(job));

      // The cover is the first frame of the first segment, cut by the system's FFmpeg.
      const cover = await waitFor("the project's cover", async () => {
        const listed = await core("list_projects", { workspaceSession });
        return listed.find((p) => p.id === project.id)?.cover_storage_key ?? null;
      });
      assert.match(cover, /^[0-9a-f]{32}\.jpg$/);
      const served = await pageFetch(demo.session, `kivo-asset://localhost/${workspaceSession}_${cover}`);
      assert.equal(served.status, 200);
      assert.equal(served.type, "image/jpeg");
    }));
});
