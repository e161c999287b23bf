import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { setTokens } from "../ipc";
import { IMAGE_PROJECT_UPDATED } from "../lib/windowEvents";
import { ProjectsPage } from "../pages/ProjectsPage";
import { FakeBridge } from "../test/fakeBridge";
import { deferred, FakeCloud, makeToken } from "../test/fakeCloud";
import { renderInShell } from "../test/renderShell";
import { updatedAge } from "./age";
import type { ProjectOut } from "../ipc/commands";

const NOW = Date.parse("2026-06-15T12:00:00Z");
const MINUTE = 60_000;

function project(fields: Partial<ProjectOut> & Pick<ProjectOut, "id" | "type">): ProjectOut {
  return {
    name: `项目 ${fields.id}`,
    status: "draft",
    script: "",
    style_id: null,
    style_name: null,
    narrator_voice_id: null,
    aspect_ratio: "1:1",
    shot_count: 0,
    cover_storage_key: null,
    created_at: new Date().toISOString(),
    updated_at: new Date().toISOString(),
    ...fields,
  };
}

const SAMPLE: ProjectOut[] = [
  project({
    id: "c1",
    type: "comic",
    name: "第一话",
    status: "completed",
    script: "少年醒来，窗外下着雨。",
    shot_count: 6,
    cover_storage_key: "covers/c1.jpg",
  }),
  project({ id: "i1", type: "image", name: "夏日海报", status: "generating", shot_count: 3 }),
  project({ id: "v1", type: "video", name: "第一集", status: "failed", shot_count: 4 }),
  project({ id: "r 1", type: "replacement", name: "模特换装", shot_count: 9 }),
];

function signedIn(bridge: FakeBridge = new FakeBridge()): FakeBridge {
  new FakeCloud().on("GET /auth/me", { body: { id: "user-1", phone: "13800001234", nickname: "小明" } }).install();
  bridge.install();
  setTokens(makeToken(3600), "refresh");
  return bridge;
}

function withProjects(projects: ProjectOut[]): FakeBridge {
  return signedIn(new FakeBridge().on("list_projects", () => projects));
}

function location(): string {
  return screen.getByTestId("location").textContent ?? "";
}

// Role queries over a full card grid are slow in the test DOM; the first render gets more time.
function listed(name: string): Promise<HTMLElement> {
  return screen.findByRole("heading", { name }, { timeout: 5000 });
}

function card(name: string): HTMLElement {
  return screen.getByRole("heading", { name }).closest("li")!;
}

async function openCreate() {
  await userEvent.click(await screen.findByRole("button", { name: /新建项目/ }));
  return screen.getByRole("dialog");
}

describe("updatedAge", () => {
  it.each([
    ["under a minute", 59_000, "刚刚"],
    ["minutes", 59 * MINUTE, "59 分钟前"],
    ["90 minutes", 90 * MINUTE, "1 小时前"],
    ["a day less a minute", 24 * 60 * MINUTE - MINUTE, "23 小时前"],
    ["29 days", 29 * 24 * 60 * MINUTE, "29 天前"],
  ])("%s", (_name, ago, text) => {
    expect(updatedAge(new Date(NOW - ago).toISOString(), NOW)).toBe(text);
  });

  it("after 30 days shows the local date", () => {
    const then = NOW - 30 * 24 * 60 * MINUTE;
    expect(updatedAge(new Date(then).toISOString(), NOW)).toBe(new Date(then).toLocaleDateString());
  });
});

describe("projects list", () => {
  it("shows every project as a card with its cover, badge, script line and page link", async () => {
    withProjects(SAMPLE);
    renderInShell(<ProjectsPage />, "/projects");
    expect(await listed("第一话")).toBeInTheDocument();
    expect(screen.getByText("查看已有项目，或新建项目开始创作。")).toBeInTheDocument();

    const comic = card("第一话");
    expect(within(comic).getByRole("link")).toHaveAttribute("href", "/projects/workspace?id=c1");
    expect(comic.querySelector("img")?.getAttribute("src")).toBe(
      `kivo-asset://localhost/${encodeURIComponent("ws-1_covers/c1.jpg")}`,
    );
    expect(within(comic).getByRole("img", { name: "漫画创作" })).toBeInTheDocument();
    expect(within(comic).getByRole("img", { name: "已完成" })).toBeInTheDocument();
    expect(within(comic).getByText("6 幅")).toBeInTheDocument();
    expect(within(comic).getByText("少年醒来，窗外下着雨。")).toBeInTheDocument();
    expect(within(comic).getByText("更新于 刚刚")).toBeInTheDocument();

    const image = card("夏日海报");
    expect(within(image).getByRole("link")).toHaveAttribute("href", "/projects/image-creation?id=i1");
    expect(image.querySelector("img")).toBeNull();
    expect(within(image).getByRole("img", { name: "生成中" })).toBeInTheDocument();
    expect(within(image).getByText("3 张")).toBeInTheDocument();
    expect(within(image).getByText("尚未填写生图指令")).toBeInTheDocument();

    const video = card("第一集");
    expect(within(video).getByRole("img", { name: "生成失败" })).toBeInTheDocument();
    expect(within(video).getByText("4 镜")).toBeInTheDocument();
    expect(within(video).getByText("（空脚本）")).toBeInTheDocument();

    const replacement = card("模特换装");
    expect(within(replacement).getByRole("link")).toHaveAttribute("href", "/projects/video-replacement?id=r%201");
    expect(within(replacement).getByRole("img", { name: "草稿，尚未标记完成" })).toBeInTheDocument();
    expect(within(replacement).queryByText(/9/)).toBeNull();
    expect(within(replacement).getByText("尚未导入参考视频")).toBeInTheDocument();

    const names = screen.getAllByRole("heading", { level: 2 }).map((h) => h.textContent);
    expect(names).toEqual(["第一话", "夏日海报", "第一集", "模特换装"]);
  });

  it("an unknown tab shows all projects; choosing a tab filters and rewrites the address in place", async () => {
    withProjects(SAMPLE);
    renderInShell(<ProjectsPage />, "/projects?tab=music");
    await listed("第一话");
    expect(screen.getByRole("tab", { name: "全部" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getAllByRole("listitem")).toHaveLength(4);

    await userEvent.click(screen.getByRole("tab", { name: "漫剧创作" }));
    expect(location()).toBe("/projects?tab=video");
    expect(screen.getByText("将脚本拆成导演分镜，逐幕生成并合并导出。")).toBeInTheDocument();
    expect(screen.getAllByRole("listitem").map((li) => within(li).getByRole("heading").textContent)).toEqual([
      "第一集",
    ]);
  });

  it("an empty tab offers to create its first project", async () => {
    withProjects([SAMPLE[0]]);
    renderInShell(<ProjectsPage />, "/projects?tab=replacement");
    const empty = await screen.findByRole("button", { name: /还没有视频换人项目/ });
    expect(empty).toHaveTextContent("点击创建第一个视频换人项目");
    await userEvent.click(empty);
    expect(screen.getByRole("heading", { name: "新建视频换人项目" })).toBeInTheDocument();
  });

  it("a failed list shows its message and an empty list", async () => {
    signedIn(
      new FakeBridge().on("list_projects", () => {
        throw { message: "工作区数据库无法读取", code: "error" };
      }),
    );
    renderInShell(<ProjectsPage />, "/projects");
    expect(await screen.findByText("工作区数据库无法读取")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: /还没有项目/ })).toBeInTheDocument();
  });

  it("reloads when a page announces a project change", async () => {
    const lists = [[SAMPLE[0]], SAMPLE];
    const bridge = signedIn(new FakeBridge().on("list_projects", () => lists.shift()));
    renderInShell(<ProjectsPage />, "/projects");
    await listed("第一话");
    act(() => void window.dispatchEvent(new Event(IMAGE_PROJECT_UPDATED)));
    expect(await listed("模特换装")).toBeInTheDocument();
    expect(bridge.callsOf("list_projects")).toHaveLength(2);
  });

  it("signed out goes to the sign-in page", async () => {
    new FakeCloud().install();
    renderInShell(<ProjectsPage />, "/projects");
    await waitFor(() => expect(location()).toBe("/login"));
  });
});

describe("creating a project", () => {
  it.each([
    ["/projects", "漫画创作", "新建漫画项目", "如：第一话 · 觉醒"],
    ["/projects?tab=replacement", "视频换人", "新建视频换人项目", "如：模特换装"],
    ["/projects?tab=image", "图片创作", "新建图片项目", "如：夏日海报"],
  ])("on %s preselects %s", async (path, typeName, title, placeholder) => {
    withProjects([]);
    renderInShell(<ProjectsPage />, path);
    const dialog = await openCreate();
    expect(within(dialog).getByRole("heading", { name: title })).toBeInTheDocument();
    expect(within(dialog).getByRole("radio", { name: typeName })).toHaveAttribute("aria-checked", "true");
    expect(within(dialog).getByLabelText("项目名称")).toHaveFocus();
    expect(within(dialog).getByLabelText("项目名称")).toHaveAttribute("placeholder", placeholder);
    expect(
      within(dialog)
        .getAllByRole("radio")
        .map((r) => r.textContent),
    ).toEqual(["图片创作", "漫画创作", "漫剧创作", "视频换人"]);
  });

  it("a name of only spaces is refused before the core", async () => {
    const bridge = withProjects([]);
    renderInShell(<ProjectsPage />, "/projects");
    const dialog = await openCreate();
    await userEvent.type(within(dialog).getByLabelText("项目名称"), "   ");
    await userEvent.click(within(dialog).getByRole("button", { name: "创建并进入" }));
    expect(await screen.findByText("请填写项目名称")).toBeInTheDocument();
    expect(bridge.callsOf("create_project")).toHaveLength(0);
    expect(screen.getByRole("dialog")).toBeInTheDocument();
  });

  it.each([
    ["漫剧创作", "video", { aspect_ratio: "16:9" }, "/projects/workspace?id=new-1"],
    ["漫画创作", "comic", {}, "/projects/workspace?id=new-1"],
    ["图片创作", "image", {}, "/projects/image-creation?id=new-1"],
    ["视频换人", "replacement", {}, "/projects/video-replacement?id=new-1"],
  ])("choosing %s sends the trimmed name and opens the new project", async (typeName, type, ratio, href) => {
    const bridge = withProjects([SAMPLE[0]]).on("create_project", (args) => {
      const body = args.body as { name: string; type: ProjectOut["type"] };
      return project({ id: "new-1", type: body.type, name: body.name });
    });
    renderInShell(<ProjectsPage />, "/projects");
    await listed("第一话");
    const dialog = await openCreate();
    await userEvent.click(within(dialog).getByRole("radio", { name: typeName }));
    await userEvent.type(within(dialog).getByLabelText("项目名称"), "  第二话 ");
    await userEvent.click(within(dialog).getByRole("button", { name: "创建并进入" }));
    await waitFor(() => expect(location()).toBe(href));
    expect(bridge.callsOf("create_project")[0].body).toEqual({ name: "第二话", type, ...ratio });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["with its message", { message: "生图指令最多支持 8000 字", code: "error" }, "生图指令最多支持 8000 字"],
    ["without one", { message: "", code: "error" }, "创建失败"],
  ])("a failure %s keeps the dialog open", async (_name, failure, text) => {
    withProjects([]).on("create_project", () => {
      throw failure;
    });
    renderInShell(<ProjectsPage />, "/projects");
    const dialog = await openCreate();
    await userEvent.type(within(dialog).getByLabelText("项目名称"), "第一话");
    await userEvent.click(within(dialog).getByRole("button", { name: "创建并进入" }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(within(screen.getByRole("dialog")).getByRole("button", { name: "创建并进入" })).toBeEnabled();
    expect(location()).toBe("/projects");
  });

  it("a list answer that arrives after the creation is ignored", async () => {
    const late = deferred<ProjectOut[]>();
    withProjects([])
      .on("list_projects", () => late.promise)
      .on("create_project", () => project({ id: "new-1", type: "comic", name: "第二话" }));
    renderInShell(<ProjectsPage />, "/projects");
    const dialog = await openCreate();
    await userEvent.type(within(dialog).getByLabelText("项目名称"), "第二话");
    await userEvent.click(within(dialog).getByRole("button", { name: "创建并进入" }));
    await waitFor(() => expect(location()).toBe("/projects/workspace?id=new-1"));
    expect(screen.getByRole("heading", { name: "第二话" })).toBeInTheDocument();
    await act(async () => late.resolve(SAMPLE));
    expect(screen.queryByRole("heading", { name: "第一话" })).toBeNull();
  });
});

describe("deleting a project", () => {
  it.each([
    ["夏日海报", "删除后无法恢复，确定删除该项目及其参考图和生成图片？"],
    ["模特换装", "删除后无法恢复，确定删除该项目及其本地素材和成片？"],
    ["第一集", "删除后无法恢复，确定删除该项目及其所有分镜？"],
  ])("asks before deleting %s; declining sends nothing", async (name, message) => {
    const bridge = withProjects(SAMPLE);
    renderInShell(<ProjectsPage />, "/projects");
    await listed(name);
    await userEvent.click(within(card(name)).getByRole("button", { name: `删除项目 ${name}` }));
    const ask = screen.getByRole("alertdialog", { name: "删除项目" });
    expect(ask).toHaveTextContent(message);
    await userEvent.click(within(ask).getByRole("button", { name: "取消" }));
    expect(bridge.callsOf("delete_project")).toHaveLength(0);
    expect(location()).toBe("/projects");
  });

  it("a confirmed delete removes the card, announces the change and ignores a list answer sent before it", async () => {
    const before = deferred<ProjectOut[]>();
    const after = deferred<ProjectOut[]>();
    const answers: (ProjectOut[] | Promise<ProjectOut[]>)[] = [SAMPLE, before.promise, after.promise];
    const announced: Event[] = [];
    const record = (event: Event) => announced.push(event);
    window.addEventListener(IMAGE_PROJECT_UPDATED, record);
    const bridge = signedIn(
      new FakeBridge().on("list_projects", () => answers.shift()).on("delete_project", () => null),
    );
    renderInShell(<ProjectsPage />, "/projects");
    await listed("第一集");
    act(() => void window.dispatchEvent(new Event(IMAGE_PROJECT_UPDATED)));
    await userEvent.click(within(card("第一集")).getByRole("button", { name: "删除项目 第一集" }));
    await userEvent.click(screen.getByRole("button", { name: "删除" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "第一集" })).toBeNull());
    expect(bridge.callsOf("delete_project")[0]).toMatchObject({ projectId: "v1" });
    expect(announced).toHaveLength(2);
    expect(bridge.callsOf("list_projects")).toHaveLength(3);

    await act(async () => before.resolve(SAMPLE));
    expect(screen.queryByRole("heading", { name: "第一集" })).toBeNull();
    await act(async () => after.resolve(SAMPLE.slice(0, 2)));
    expect(screen.getAllByRole("listitem")).toHaveLength(2);
    expect(location()).toBe("/projects");
    window.removeEventListener(IMAGE_PROJECT_UPDATED, record);
  });

  it.each([
    [
      "with its message",
      { message: "请先打开项目确认提交结果，再删除项目", code: "error" },
      "请先打开项目确认提交结果，再删除项目",
    ],
    ["without one", { message: "" }, "删除失败"],
  ])("a failure %s keeps the card", async (_name, failure, text) => {
    withProjects(SAMPLE).on("delete_project", () => {
      throw failure;
    });
    renderInShell(<ProjectsPage />, "/projects");
    await listed("模特换装");
    await userEvent.click(within(card("模特换装")).getByRole("button", { name: "删除项目 模特换装" }));
    await userEvent.click(screen.getByRole("button", { name: "删除" }));
    expect(await screen.findByText(text)).toBeInTheDocument();
    expect(within(card("模特换装")).getByRole("button", { name: "删除项目 模特换装" })).toBeEnabled();
  });
});

describe("old replacement draft", () => {
  const KEY = "kivo_video_replacement_user-1";
  const DRAFT = { clip: { id: "clip-1" }, shots: [{ end: 120, marks: [] }] };

  it("hands a stored draft to the core once and removes it", async () => {
    const bridge = withProjects([]).on("adopt_replacement_draft", () => "r-9");
    window.localStorage.setItem(KEY, JSON.stringify(DRAFT));
    renderInShell(<ProjectsPage />, "/projects");
    await screen.findByRole("button", { name: /还没有项目/ });
    expect(bridge.callsOf("adopt_replacement_draft")[0]).toMatchObject({ draft: DRAFT });
    expect(window.localStorage.getItem(KEY)).toBeNull();
    expect(bridge.calls.map((c) => c.cmd).filter((c) => c !== "open_workspace")).toEqual([
      "adopt_replacement_draft",
      "list_projects",
    ]);
  });

  it.each([
    ["not JSON", "{draft"],
    ["without shots", JSON.stringify({ clip: { id: "clip-1" }, shots: [] })],
    ["without a clip id", JSON.stringify({ clip: {}, shots: [{ end: 1 }] })],
  ])("a value %s stays and nothing is sent", async (_name, value) => {
    const bridge = withProjects([]);
    window.localStorage.setItem(KEY, value);
    renderInShell(<ProjectsPage />, "/projects");
    await screen.findByRole("button", { name: /还没有项目/ });
    expect(bridge.callsOf("adopt_replacement_draft")).toHaveLength(0);
    expect(window.localStorage.getItem(KEY)).toBe(value);
  });

  it("a failed hand-over keeps the key, shows the message and still lists the projects", async () => {
    withProjects([SAMPLE[0]]).on("adopt_replacement_draft", () => {
      throw { message: "参考视频已不在本机，无法恢复草稿", code: "error" };
    });
    window.localStorage.setItem(KEY, JSON.stringify(DRAFT));
    renderInShell(<ProjectsPage />, "/projects");
    expect(await screen.findByText("参考视频已不在本机，无法恢复草稿")).toBeInTheDocument();
    expect(await listed("第一话")).toBeInTheDocument();
    expect(window.localStorage.getItem(KEY)).toBe(JSON.stringify(DRAFT));
  });
});
