import { useCallback, useRef, useState } from "react";
import { errorText, toastError } from "../../../features/errorText";
import {
  getProject,
  listCharacters,
  listShots,
  listStyles,
  type ProjectOut,
  type ShotOut,
  type StyleOut,
} from "../../../ipc/commands";
import { useAlive } from "../../../shell/useAlive";
import { characterOption, type CharacterOption } from "./characterOptions";

export interface InfoEdits {
  name: string;
  script: string;
  ratio: string;
}

export const DEFAULT_RATIO = "1:1";

function editsOf(project: ProjectOut): InfoEdits {
  return { name: project.name, script: project.script, ratio: project.aspect_ratio || DEFAULT_RATIO };
}

// Everything the storyboard tab shows, loaded together; only the newest load is applied.
export function useStoryboard(projectId: string) {
  const alive = useAlive();
  const [project, setProject] = useState<ProjectOut | null>(null);
  const [edits, setEdits] = useState<InfoEdits>({ name: "", script: "", ratio: DEFAULT_RATIO });
  const [shots, setShots] = useState<ShotOut[] | null>(null);
  const [characters, setCharacters] = useState<CharacterOption[]>([]);
  const [styles, setStyles] = useState<StyleOut[]>([]);
  // Set by typing or choosing a ratio; the edits on screen have not been saved.
  const dirty = useRef(false);
  const loads = useRef(0);
  const shown = useRef(false);
  const pickerSaves = useRef(0);

  const load = useCallback(async () => {
    const mine = ++loads.current;
    const savesBefore = pickerSaves.current;
    try {
      const [loaded, shotList, characterList, styleList] = await Promise.all([
        getProject(projectId),
        listShots(projectId),
        listCharacters(),
        listStyles(),
      ]);
      if (!alive.current || mine !== loads.current) return;
      const pickedMeanwhile = pickerSaves.current !== savesBefore;
      setProject((before) =>
        before && before.id === loaded.id && pickedMeanwhile
          ? {
              ...loaded,
              style_id: before.style_id,
              style_name: before.style_name,
              narrator_voice_id: before.narrator_voice_id,
            }
          : loaded,
      );
      // What the user typed since the last save stays; the next save sends it.
      if (!dirty.current || !shown.current) {
        dirty.current = false;
        setEdits(editsOf(loaded));
      }
      shown.current = true;
      setShots(shotList);
      setCharacters(characterList.map(characterOption));
      setStyles(styleList.filter((style) => style.status === "active"));
    } catch (error) {
      if (!alive.current || mine !== loads.current) return;
      setShots((before) => before ?? []);
      toastError(errorText(error, "操作失败"));
    }
  }, [projectId, alive]);

  // A style or voice saved while a load was under way wins over that load's answer.
  const notePickerSave = useCallback(() => {
    pickerSaves.current += 1;
  }, []);

  return { project, setProject, edits, setEdits, dirty, shots, setShots, characters, styles, load, notePickerSave };
}
