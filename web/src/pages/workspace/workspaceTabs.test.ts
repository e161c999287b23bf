import { describe, expect, it } from "vitest";
import { ratioFrame } from "../../features/aspectRatios";
import { exportQuotaBody } from "./export/exportTemplates";
import { backHref, frameRoute, shownTab, WORKSPACE_TABS } from "./workspaceTabs";

describe("workspace frame rules", () => {
  it.each([
    ["an image project goes to its page", "image", "a b", { redirect: "/projects/image-creation?id=a%20b" }],
    [
      "a replacement project goes to its page",
      "replacement",
      "r/1",
      { redirect: "/projects/video-replacement?id=r%2F1" },
    ],
    ["a video project stays", "video", "v", { type: "video" }],
    ["an unknown type stays as it is", "poster", "x", { type: "poster" }],
    ["no type is a comic", null, "x", { type: "comic" }],
  ])("%s", (_name, type, id, expected) => {
    expect(frameRoute(id, type)).toEqual(expected);
  });

  it("shows the tab chosen only where the row has it", () => {
    expect(WORKSPACE_TABS.video.map((tab) => tab.label)).toEqual(["脚本分镜", "视频分段", "合并导出"]);
    expect(shownTab("comic", "video")).toBe("storyboard");
    expect(shownTab("video", "generate")).toBe("storyboard");
    expect(shownTab("comic", "export")).toBe("export");
    expect([backHref("video"), backHref("comic")]).toEqual(["/projects?tab=video", "/projects?tab=comic"]);
  });

  it.each([
    ["16:9", 28, 16],
    ["21:9", 28, 12],
    ["1:1", 28, 28],
    ["9:16", 16, 28],
    ["100:1", 28, 4],
    ["1:100", 4, 28],
  ])("the frame of %s", (ratio, width, height) => {
    expect(ratioFrame(ratio)).toEqual({ width, height });
  });

  it("tells the billing service the template", () => {
    expect(exportQuotaBody("p", "zip")).toEqual({ project_id: "p", template: "zip" });
    expect(exportQuotaBody("p", "staircase")).toEqual({ project_id: "p", template: "comic-strip", mode: "staircase" });
  });
});
