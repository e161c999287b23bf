import { invokeCmd } from "../invoke";

// Hands an http(s) address to the system's browser; needs no workspace.
export const openExternal = (url: string) => invokeCmd<null>("open_external", { url });
