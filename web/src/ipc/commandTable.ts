import { COMMANDS, ERROR_CODES } from "./commandTable.gen";

export { ERROR_CODES };

export type CommandName = keyof typeof COMMANDS;
export type AnswerForm = (typeof COMMANDS)[CommandName]["answer"];
export type ErrorCode = keyof typeof ERROR_CODES;

export const COMMAND_NAMES = Object.keys(COMMANDS) as CommandName[];

function commandsWhere(test: (command: (typeof COMMANDS)[CommandName]) => boolean): ReadonlySet<CommandName> {
  return new Set(COMMAND_NAMES.filter((name) => test(COMMANDS[name])));
}

export const COMMANDS_WITHOUT_WORKSPACE = commandsWhere((command) => command.workspace === "none");
// These hand the refresh token to long cloud work in the core, which renews on its own.
export const COMMANDS_WITH_REFRESH_TOKEN = commandsWhere((command) => command.tokens === "token_and_refresh");

function isRecord(value: unknown): boolean {
  return typeof value === "object" && value !== null && !Array.isArray(value) && !(value instanceof Uint8Array);
}

// Whether an answer has the form the core's table declares for its command. Bytes arrive decoded,
// or from older shells as a list of byte values.
export function fitsAnswerForm(name: CommandName, value: unknown): boolean {
  switch (COMMANDS[name].answer) {
    case "record":
      return isRecord(value);
    case "record_or_null":
      return value === null || isRecord(value);
    case "list":
      return Array.isArray(value);
    case "null":
      return value === null;
    case "text":
      return typeof value === "string";
    case "text_or_null":
      return value === null || typeof value === "string";
    case "number":
      return typeof value === "number";
    case "bytes":
      return value instanceof Uint8Array || (Array.isArray(value) && value.every((entry) => typeof entry === "number"));
  }
}
