import { adoptReplacementDraft } from "../ipc/commands";
import { LEGACY_REPLACEMENT_DRAFT_KEY_PREFIX, readStorage, removeStorage } from "../ipc/storageKeys";

function parsed(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

function looksLikeDraft(value: unknown): boolean {
  if (typeof value !== "object" || value === null) return false;
  const { clip, shots } = value as { clip?: unknown; shots?: unknown };
  const clipId = typeof clip === "object" && clip !== null ? (clip as { id?: unknown }).id : undefined;
  return clipId !== undefined && clipId !== null && Array.isArray(shots) && shots.length > 0;
}

// Earlier versions kept one replacement draft per user in browser storage. It becomes a project
// once; the key stays until the core has taken it, so a failure is retried on the next load.
export async function adoptLegacyReplacementDraft(userId: string): Promise<string | null> {
  const key = `${LEGACY_REPLACEMENT_DRAFT_KEY_PREFIX}${userId}`;
  const draft = parsed(readStorage(key));
  if (!looksLikeDraft(draft)) return null;
  const projectId = await adoptReplacementDraft(draft);
  removeStorage(key);
  return projectId;
}
