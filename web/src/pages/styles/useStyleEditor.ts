import { useState } from "react";
import { errorText, toastError } from "../../features/errorText";
import { regenerateStylePreview, updateStyle, type StyleOut } from "../../ipc/commands";

// A custom style's name and prompt, saved (and the preview drawn again) before the editor closes.
export function useStyleEditor(style: StyleOut, onClose: () => void) {
  const [name, setName] = useState(style.name);
  const [prompt, setPrompt] = useState(style.prompt);
  const [busy, setBusy] = useState<"save" | "regenerate" | null>(null);

  const run = async (regenerate: boolean) => {
    if (busy) return;
    setBusy(regenerate ? "regenerate" : "save");
    try {
      await updateStyle(style.id, { name, prompt });
      if (regenerate) await regenerateStylePreview(style.id);
      onClose();
    } catch (error) {
      toastError(errorText(error, "操作失败"));
      setBusy(null);
    }
  };

  return { name, setName, prompt, setPrompt, busy, run };
}
