import { invokeCmd } from "../invoke";

// The id of the project the draft became, or null when it became none.
export const adoptReplacementDraft = (draft: unknown) => invokeCmd<string | null>("adopt_replacement_draft", { draft });
