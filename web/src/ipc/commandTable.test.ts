import ts from "typescript";
import { describe, expect, it } from "vitest";
import { FakeBridge } from "../test/fakeBridge";
import { makeToken } from "../test/fakeCloud";
import { ApiError } from "./apiError";
import { COMMAND_NAMES, type CommandName } from "./commandTable";
import { invokeCmd } from "./invoke";
import { setTokens } from "./login";
import { openLocalWorkspace } from "./workspace";

// The commands the pages never call: the core's two probes and a lookup the library does not need.
const UNCALLED = new Set<CommandName>(["ping", "ping_db", "get_character"]);

// The page wrappers: the command modules and the workspace session's own two calls.
const WRAPPERS = import.meta.glob<string>(["./commands/*.ts", "./workspace.ts", "!./**/*.test.ts"], {
  query: "?raw",
  import: "default",
  eager: true,
});

// The command names the wrappers hand to invokeCmd or callCore.
function calledCommands(): Set<string> {
  const called = new Set<string>();
  for (const [file, text] of Object.entries(WRAPPERS)) {
    const visit = (node: ts.Node): void => {
      if (
        ts.isCallExpression(node) &&
        ts.isIdentifier(node.expression) &&
        ["invokeCmd", "callCore"].includes(node.expression.text)
      ) {
        const [name] = node.arguments;
        if (name && ts.isStringLiteral(name)) called.add(name.text);
      }
      ts.forEachChild(node, visit);
    };
    visit(ts.createSourceFile(file, text, ts.ScriptTarget.Latest));
  }
  return called;
}

describe("the command table", () => {
  it("has a page wrapper for every command the pages call, and none for the others", () => {
    const called = calledCommands();
    expect(COMMAND_NAMES.filter((name) => !UNCALLED.has(name) && !called.has(name))).toEqual([]);
    expect([...UNCALLED].filter((name) => called.has(name))).toEqual([]);
  });

  it.each([
    ["a list for a record", "get_project", []],
    ["null for a record", "get_project", null],
    ["a record for a list", "list_projects", { id: "p" }],
    ["a record for null", "delete_project", { id: "p" }],
    ["a number for a text or null", "export_video_clip", 3],
    ["a text for a number", "assemble_replacement_video", "12"],
    ["a text for bytes", "replacement_frame", "/9j/"],
  ] as const)("refuses %s as an unreadable answer", async (_name, cmd, answer) => {
    new FakeBridge().on(cmd, () => answer).install();
    setTokens(makeToken(3600), "refresh");
    await openLocalWorkspace("user-1", "13800001234");
    const failure = await invokeCmd(cmd, {}).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 0, message: "本地程序的应答无法识别" });
  });
});
