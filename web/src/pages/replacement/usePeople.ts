import { useCallback } from "react";
import { listCharacters, selectReplacementPeople, type CharacterOut } from "../../ipc/commands";
import { MAX_PERSON_IMAGES } from "../../replacement/constants";
import { without } from "../../replacement/draft";
import { assignReplacementRoles, shotsWithoutPerson, shotUsesPerson } from "../../replacement/roles";
import type { ProjectDraft } from "../../replacement/types";
import { useConfirm } from "../../shell/notices";
import type { ReplacementProjectState } from "./useReplacementProject";

export function peopleLocked(page: ReplacementProjectState): boolean {
  return !page.draft || !page.sourceAvailable || page.action !== "" || page.busy || page.unsaved;
}

function usableCharacters(list: CharacterOut[]): CharacterOut[] {
  return list.filter(
    (character) => character.kind === "person" && character.status === "active" && !!character.primary_image,
  );
}

// The people of the project: photos from disk, saved characters from the library dialog, removal.
export function usePeople(page: ReplacementProjectState) {
  const confirm = useConfirm();
  const { current, persistDraft, runAction, send } = page;
  const locked = peopleLocked(page);

  const closeLibrary = useCallback(() => send({ type: "libraryClosed" }), [send]);

  const openLibrary = useCallback(() => {
    send({ type: "libraryOpened" });
    runAction("library", async () => {
      try {
        send({ type: "libraryListed", characters: usableCharacters(await listCharacters()) });
      } catch (failure) {
        send({ type: "libraryFailed" });
        throw failure;
      }
    });
  }, [runAction, send]);

  const addPeople = useCallback(
    (characterIds: string[] | null) => {
      const draft = current();
      if (!draft || locked || draft.people.length >= MAX_PERSON_IMAGES) return;
      runAction("person", async () => {
        const added = await selectReplacementPeople(page.projectId, characterIds);
        if (added.length === 0) return;
        closeLibrary();
        const before = current() ?? draft;
        const people = [...before.people, ...added];
        let next: ProjectDraft = {
          ...before,
          people,
          shots: assignReplacementRoles(before.shots, people.length, before.people.length === 0),
        };
        if (people.length !== 1) next = without(next, "depthVersion");
        await persistDraft(without(next, "batch"));
      });
    },
    [closeLibrary, current, locked, page.projectId, persistDraft, runAction],
  );

  const removePerson = useCallback(
    (position: number) => {
      const draft = current();
      if (!draft || locked) return;
      runAction("person", async () => {
        const person = draft.people[position - 1];
        if (!person) return;
        const using = draft.shots.filter((shot) => shotUsesPerson(shot, position)).length;
        if (draft.people.length > 1 && using > 0) {
          const agreed = await confirm({
            title: `移除「${person.name}」`,
            message: `保留 ${using} 个镜头的标记框，并重新分配其中使用此角色的人物。`,
            confirmText: "移除角色",
            cancelText: "取消",
          });
          if (!agreed) return;
        }
        const before = current() ?? draft;
        const people = before.people.filter((_, index) => index !== position - 1);
        let next: ProjectDraft = {
          ...before,
          people,
          shots: shotsWithoutPerson(before.shots, position, people.length),
        };
        if (before.people.length > 1) next = without(next, "depthVersion");
        await persistDraft(without(next, "batch"));
      });
    },
    [confirm, current, locked, persistDraft, runAction],
  );

  const toggle = useCallback((characterId: string) => send({ type: "libraryToggled", characterId }), [send]);

  return {
    locked,
    libraryOpen: page.library.open,
    library: page.library.characters,
    libraryFailed: page.library.failed,
    selection: page.library.selection,
    openLibrary,
    closeLibrary,
    toggle,
    addPeople,
    removePerson,
  };
}

export type PeopleState = ReturnType<typeof usePeople>;
