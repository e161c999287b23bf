import { act, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { job, openWorkspace, project, shot, typist } from "./testFixtures";
import type { VideoSegmentsTabProps } from "./video/VideoSegmentsTab";

// The segments tab hands a rewrite over; here it offers the act of shots a1 and a2.
vi.mock("./video/VideoSegmentsTab", () => ({
  VideoSegmentsTab: ({ onRewriteAct, rewriteBusy }: VideoSegmentsTabProps) => (
    <button
      type="button"
      disabled={rewriteBusy}
      onClick={() => onRewriteAct({ groupIndex: 1, shotIds: ["a1", "a2"], label: "第 2 幕" })}
    >
      重新生成当前幕脚本
    </button>
  ),
}));

const location = () => screen.getByTestId("location").textContent;
const storyboard = () => document.querySelector("fieldset.storyboard-tab");

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
});

describe("the workspace frame", () => {
  it.each([
    ["image", "/projects/image-creation?id=p%201"],
    ["replacement", "/projects/video-replacement?id=p%201"],
  ])("sends a project of type %s on to its own page", async (type, target) => {
    openWorkspace({ get_project: () => project({ id: "p 1", type: type as "image" }) }, "/projects/workspace?id=p%201");
    await waitFor(() => expect(location()).toBe(target));
  });

  it("treats a project it cannot read as a comic", async () => {
    openWorkspace({
      get_project: () => {
        throw { message: "项目不存在", code: "not_found" };
      },
    });
    await waitFor(() =>
      expect(screen.getAllByRole("tab").map((tab) => tab.textContent)).toEqual(["脚本分镜", "生图工作台", "导出"]),
    );
    expect(screen.getByRole("tab", { name: "脚本分镜" })).toHaveAttribute("aria-selected", "true");
  });

  it("without a project id goes back to the projects", async () => {
    openWorkspace({}, "/projects/workspace");
    await waitFor(() => expect(location()).toBe("/projects"));
  });
});

describe("the act rewrite", () => {
  const shots = [
    shot({ id: "a1", act_index: 0 }),
    shot({ id: "a2", index: 1, act_index: 0 }),
    shot({ id: "b1", index: 2, act_index: 1 }),
  ];
  const video = () => project({ type: "video" });

  it("started from the segments tab: the storyboard waits, then shows the notice once", async () => {
    let polls = 0;
    const { bridge } = openWorkspace({
      get_project: video,
      list_shots: () => shots,
      rewrite_video_act: () => ({ id: "job-r" }),
      get_job: () =>
        job({
          id: "job-r",
          type: "video_rewrite",
          status: polls++ < 1 ? "running" : "done",
          target_shot_ids: ["a1", "a2"],
        }),
    });
    const u = typist();
    await u.click(await screen.findByRole("tab", { name: "视频分段" }));
    await u.click(screen.getByRole("button", { name: "重新生成当前幕脚本" }));
    expect(screen.getByRole("tab", { name: "脚本分镜" })).toHaveAttribute("aria-selected", "true");
    await waitFor(() => expect(bridge.callsOf("rewrite_video_act")).toHaveLength(1));
    expect(bridge.callsOf("rewrite_video_act")[0]).toMatchObject({
      projectId: "p-1",
      groupIndex: 1,
      shotIds: ["a1", "a2"],
    });
    await waitFor(() => expect(storyboard()).toBeDisabled());
    expect(await screen.findByRole("region", { name: "第 1 幕" })).toBeInTheDocument();
    expect(document.getElementById("shot-a1")).toHaveClass("is-highlighted");
    expect(document.getElementById("shot-b1")).not.toHaveClass("is-highlighted");

    const loadsBefore = bridge.callsOf("list_shots").length;
    await act(() => vi.advanceTimersByTimeAsync(1500));
    const notice = await screen.findByRole("dialog", { name: "请重新选择角色" });
    expect(notice).toHaveTextContent(
      "第 2 幕脚本已改写并替换。请对照新脚本重新选择该幕的角色，再到「视频分段」重新生成视频。",
    );
    expect(storyboard()).toBeEnabled();
    await waitFor(() => expect(bridge.callsOf("list_shots").length).toBeGreaterThan(loadsBefore));
    await u.click(screen.getByRole("button", { name: "我知道了" }));
    expect(screen.queryByRole("dialog", { name: "请重新选择角色" })).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(screen.queryByRole("dialog", { name: "请重新选择角色" })).toBeNull();
  });

  it("a rewrite running when the page opens is followed again", async () => {
    const { bridge } = openWorkspace({
      get_project: video,
      list_shots: () => shots,
      list_active_jobs: () => [job({ id: "job-r", type: "video_rewrite", group_index: 0, target_shot_ids: ["b1"] })],
      get_job: () => job({ id: "job-r", type: "video_rewrite", status: "running" }),
    });
    await waitFor(() => expect(storyboard()).toBeDisabled());
    await waitFor(() => expect(bridge.callsOf("get_job")[0]).toMatchObject({ jobId: "job-r" }));
    await waitFor(() => expect(document.getElementById("shot-b1")).toHaveClass("is-highlighted"));
  });

  it.each([
    ["three failed polls in a row end it as failed", [false, false, false], false],
    ["two failures and then an answer keep it running", [false, false, true, false, false], true],
  ])("%s", async (_name, answers, stillBusy) => {
    let poll = 0;
    const { bridge } = openWorkspace({
      get_project: video,
      list_shots: () => shots,
      list_active_jobs: () => [job({ id: "job-r", type: "video_rewrite" })],
      get_job: () => {
        const ok = answers[Math.min(poll++, answers.length - 1)];
        if (!ok) throw { message: "任务不存在", code: "not_found" };
        return job({ id: "job-r", type: "video_rewrite", status: "running" });
      },
    });
    await waitFor(() => expect(storyboard()).toBeDisabled());
    for (let i = 1; i < answers.length; i += 1) await act(() => vi.advanceTimersByTimeAsync(1500));
    await waitFor(() => expect(bridge.callsOf("get_job")).toHaveLength(answers.length));
    if (stillBusy) expect(storyboard()).toBeDisabled();
    else await waitFor(() => expect(storyboard()).toBeEnabled());
  });

  it("a refused start ends the rewrite as failed and frees the storyboard", async () => {
    const { bridge } = openWorkspace({
      get_project: video,
      list_shots: () => shots,
      rewrite_video_act: () => {
        throw { message: "本项目正在生成视频，请完成后再改写", code: "conflict" };
      },
    });
    const u = typist();
    await u.click(await screen.findByRole("tab", { name: "视频分段" }));
    await u.click(screen.getByRole("button", { name: "重新生成当前幕脚本" }));
    await waitFor(() => expect(bridge.callsOf("rewrite_video_act")).toHaveLength(1));
    await waitFor(() => expect(storyboard()).toBeEnabled());
    expect(bridge.callsOf("get_job")).toHaveLength(0);
  });
});
