import { useCallback, useEffect, useRef, useState } from "react";
import { cloudFetch } from "../ipc";

export interface VoiceEntry {
  id: string;
  name: string;
  category: string;
  gender: string;
  audio_path: string;
}

export interface VoiceCatalog {
  voices: VoiceEntry[] | null;
  failed: boolean;
  refresh: () => Promise<void>;
}

export const INVALID_VOICE_TEXT = "音色已失效 请重新选择";

export function useVoiceCatalog(enabled: boolean): VoiceCatalog {
  const [voices, setVoices] = useState<VoiceEntry[] | null>(null);
  const [failed, setFailed] = useState(false);
  const inFlight = useRef<Promise<void> | null>(null);

  const refresh = useCallback(() => {
    if (inFlight.current) return inFlight.current;
    const load = cloudFetch<VoiceEntry[]>("/voices", { cache: "no-store" })
      .then((answer) => {
        setVoices(Array.isArray(answer) ? answer : []);
        setFailed(false);
      })
      .catch(() => setFailed(true))
      .finally(() => {
        inFlight.current = null;
      });
    inFlight.current = load;
    return load;
  }, []);

  useEffect(() => {
    if (!enabled) return undefined;
    void refresh();
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    return () => window.removeEventListener("focus", onFocus);
  }, [enabled, refresh]);

  return { voices, failed, refresh };
}

export interface VoiceSelection {
  selected: VoiceEntry | undefined;
  invalid: boolean;
  status: string;
}

export function voiceSelection(
  voices: readonly VoiceEntry[] | null,
  voiceId: string | null | undefined,
): VoiceSelection {
  const selected = voiceId ? voices?.find((voice) => voice.id === voiceId) : undefined;
  const invalid = Boolean(voiceId) && voices !== null && !selected;
  let status = "未选择";
  if (invalid) status = INVALID_VOICE_TEXT;
  else if (selected) status = selected.name;
  else if (voiceId) status = "已选择";
  return { selected, invalid, status };
}
