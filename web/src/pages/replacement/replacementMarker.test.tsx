import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Shot } from "../../replacement/types";
import { CLIP, draftOf, elapse, loaded, markedShots, openProject, person, stubObjectUrls, typist } from "./testProject";

let urls: ReturnType<typeof stubObjectUrls>;

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  urls = stubObjectUrls();
});

const stage = () => document.querySelector(".marker-stage") as HTMLElement;

// The stage is 400 × 225 pixels at the window's origin; points are given as fractions of it.
function drag(from: [number, number], to: [number, number]) {
  const box = stage();
  box.getBoundingClientRect = () => ({
    left: 0,
    top: 0,
    width: 400,
    height: 225,
    right: 400,
    bottom: 225,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  });
  const at = (type: string, [x, y]: [number, number]) =>
    fireEvent(box, new MouseEvent(type, { bubbles: true, button: 0, clientX: x * 400, clientY: y * 225 }));
  at("pointerdown", from);
  at("pointermove", to);
  at("pointerup", to);
}

async function pictureShown() {
  await elapse(100);
  await screen.findByRole("img", { name: /个镜头，/ });
}

const slider = () => screen.getByRole("slider", { name: "选择视频画面" });

describe("frame pictures", () => {
  it("asks for the frame the slider rests on, not every frame it passes", async () => {
    const { bridge } = openProject(draftOf());
    await loaded();
    await pictureShown();
    expect(bridge.callsOf("replacement_frame")).toEqual([{ draftId: CLIP.id, frame: 0, workspaceSession: "ws-1" }]);
    for (const frame of [5, 30, 130]) {
      fireEvent.change(slider(), { target: { value: String(frame) } });
      await elapse(40);
    }
    await elapse(85);
    expect(bridge.callsOf("replacement_frame").map((call) => call.frame)).toEqual([0, 130]);
    expect(await screen.findByRole("img", { name: "第 2 个镜头，5.4 秒" })).toBeInTheDocument();
    expect(urls.revoked).toEqual([urls.made[0]]);
  });

  it("a frame that cannot be read says so and takes no box", async () => {
    const { core, bridge } = openProject(draftOf(), {
      replacement_frame: ({ frame }) => {
        if (frame === 0) throw { message: "无法读取" };
        return [0xff, 0xd8];
      },
    });
    await loaded();
    await elapse(100);
    expect(await screen.findByText("无法读取该画面，请选择其它帧")).toBeInTheDocument();
    drag([0.1, 0.1], [0.4, 0.9]);
    fireEvent.change(slider(), { target: { value: "3" } });
    await pictureShown();
    expect(bridge.callsOf("replacement_frame").map((call) => call.frame)).toEqual([0, 3]);
    expect(core.saves).toEqual([]);
  });
});

describe("boxes", () => {
  it("a drawn box is stored as a mark of the shot, labelled with its person", async () => {
    const { core } = openProject(draftOf({ people: [person(1)] }));
    await loaded();
    await pictureShown();
    drag([0.4, 0.9], [0.1, 0.1]);
    await waitFor(() => expect(core.saves).toHaveLength(1));
    const [mark] = core.stored!.shots[0].marks;
    expect(mark).toMatchObject({ frame: 0, track: 1, person: 1, automatic: true });
    expect(mark.box.map((value) => Number(value.toFixed(3)))).toEqual([0.1, 0.1, 0.4, 0.9]);
    expect(within(stage()).getByText("人物1")).toBeInTheDocument();
    expect(screen.getByText("已标记 1/2 镜")).toBeInTheDocument();
  });

  it("a second box on the frame starts track 2; each then has its own remove button", async () => {
    const { core } = openProject(draftOf({ shots: markedShots() }));
    await loaded();
    fireEvent.change(slider(), { target: { value: "10" } });
    await pictureShown();
    drag([0.6, 0.1], [0.9, 0.9]);
    await waitFor(() => expect(core.stored?.shots[0].marks).toHaveLength(2));
    expect(core.stored!.shots[0].marks.map((m) => m.track)).toEqual([1, 2]);
    expect(within(stage()).getByText("人物 2")).toBeInTheDocument();
    await typist().click(screen.getByRole("button", { name: "移除此帧人物 1 的框" }));
    await waitFor(() => expect(core.stored?.shots[0].marks.map((m) => m.track)).toEqual([2]));
  });

  it("a box drawn while the project is busy is not kept", async () => {
    const { core } = openProject(draftOf({ shots: markedShots(), task: { id: "t-1", status: "running" } }), {}, {});
    await loaded();
    await pictureShown();
    drag([0.1, 0.1], [0.4, 0.9]);
    await elapse(10);
    expect(core.saves).toEqual([]);
  });

  it("a marking edit makes the depth preview stale and removes the batch", async () => {
    const { core } = openProject(
      draftOf({
        people: [person(1)],
        shots: markedShots(),
        depthVersion: "b0000000-0000-4000-8000-000000000001",
        batch: { id: "c0000000-0000-4000-8000-000000000001", segments: [], paused: true },
      }),
    );
    await loaded();
    fireEvent.change(slider(), { target: { value: "10" } });
    await typist().click(await screen.findByRole("button", { name: "清除此帧标记" }));
    await waitFor(() => expect(core.saves).toHaveLength(1));
    expect(core.stored).not.toHaveProperty("depthVersion");
    expect(core.stored).not.toHaveProperty("batch");
    expect(core.stored!.shots[0].marks).toEqual([]);
  });
});

describe("shots", () => {
  it("splits at the current frame and merges back", async () => {
    const { core } = openProject(draftOf({ shots: markedShots() }));
    await loaded();
    const u = typist();
    expect(screen.getByRole("button", { name: "从此帧分镜" })).toBeDisabled();
    fireEvent.change(slider(), { target: { value: "50" } });
    await u.click(screen.getByRole("button", { name: "从此帧分镜" }));
    await waitFor(() => expect(core.stored?.shots.map((s) => s.end)).toEqual([50, 120, 240]));
    expect(screen.getByRole("button", { name: "镜头 2" })).toHaveAttribute("aria-pressed", "true");
    await u.click(screen.getByRole("button", { name: "与上一镜合并" }));
    await waitFor(() => expect(core.stored?.shots.map((s) => s.end)).toEqual([120, 240]));
  });

  it("the shot buttons jump to a shot's first marked frame, else to its start", async () => {
    const shots: Shot[] = [
      { end: 120, marks: [] },
      { end: 240, marks: [{ frame: 150, box: [0.1, 0.1, 0.3, 0.5], track: 1, person: 1, automatic: true }] },
    ];
    openProject(draftOf({ shots }));
    await loaded();
    const u = typist();
    await u.click(screen.getByRole("button", { name: "镜头 2 已标记" }));
    expect(slider()).toHaveValue("150");
    await u.click(screen.getByRole("button", { name: "镜头 1" }));
    expect(slider()).toHaveValue("0");
  });

  it("is driven from the slider by keyboard: frames, seconds, shots and clearing a frame", async () => {
    const { core } = openProject(draftOf({ shots: markedShots() }));
    await loaded();
    const u = typist();
    slider().focus();
    await u.keyboard("{Shift>}{ArrowRight}{/Shift}");
    expect(slider()).toHaveValue("24");
    await u.keyboard("{ArrowLeft}");
    expect(slider()).toHaveValue("23");
    await u.keyboard("{PageDown}");
    expect(slider()).toHaveValue("120");
    await u.keyboard("{PageUp}");
    expect(slider()).toHaveValue("10");
    await u.keyboard("{Delete}");
    await waitFor(() => expect(core.stored?.shots[0].marks).toEqual([]));
  });
});

describe("assignment dialog", () => {
  it("a person chosen for a track makes it manual; 按顺序重新分配 makes all automatic", async () => {
    const { core } = openProject(draftOf({ people: [person(1), person(2)], shots: markedShots() }));
    await loaded();
    const u = typist();
    await u.click(screen.getByRole("button", { name: "调整分配" }));
    const choice = await screen.findByRole("combobox", { name: "镜头 1，人物 1 的替换角色" });
    await u.selectOptions(choice, "2");
    await waitFor(() => expect(core.stored?.shots[0].marks[0]).toMatchObject({ person: 2, automatic: false }));
    await u.click(screen.getByRole("button", { name: "按顺序重新分配" }));
    await waitFor(() => expect(core.stored?.shots[0].marks[0]).toMatchObject({ person: 1, automatic: true }));
    act(() => screen.getByRole("button", { name: "关闭" }).click());
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
