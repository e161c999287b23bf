import { useCallback, useState } from "react";
import { useAuth } from "../../auth/AuthProvider";
import { anyErrorText, toastError } from "../../features/errorText";
import { readReferenceSources } from "../../features/referenceSources";
import { failureMessage, getAuthSessionId } from "../../ipc";
import {
  createCharacter,
  deleteCharacter,
  finalizeCharacter,
  listCharacters,
  listStyles,
  regenerateCharacterImage,
  type CharacterOut,
  type StyleOut,
} from "../../ipc/commands";
import { emitToast } from "../../ipc/notices";
import { useConfirm } from "../../shell/notices";
import { useTrackedList } from "../library/useTrackedList";
import type { CardActions } from "./CharacterCards";
import {
  EMPTY_PERSON,
  EMPTY_PRODUCT,
  newCharacterBody,
  newCharacterValid,
  type PersonForm,
  type ProductForm,
} from "./characterForms";
import { finishedNotice, kindOf, type CharacterKind } from "./characterRecords";

// The character library: the list followed while pictures are drawn, the new-character form of
// the kind shown and what each card can do. An answer for an earlier login is dropped.
export function useCharacterLibrary(kind: CharacterKind, onEdit: (characterId: string) => void) {
  const { refreshBalance } = useAuth();
  const confirm = useConfirm();
  const [styles, setStyles] = useState<StyleOut[]>([]);
  const [creating, setCreating] = useState(false);
  const [person, setPerson] = useState<PersonForm>(EMPTY_PERSON);
  const [product, setProduct] = useState<ProductForm>(EMPTY_PRODUCT);

  const fetch = useCallback(async () => {
    const [characters, allStyles] = await Promise.all([listCharacters(), listStyles()]);
    return { items: characters, alongside: () => setStyles(allStyles.filter((style) => style.status === "active")) };
  }, []);

  const announce = useCallback(
    (finished: CharacterOut[]) => {
      for (const character of finished) emitToast(finishedNotice(character));
      refreshBalance().catch(() => undefined);
    },
    [refreshBalance],
  );

  const { items, load, change, put, restore } = useTrackedList({ enabled: true, fetch, announce });
  const putRecord = (record: CharacterOut) => put(record, { announceDone: true });

  const create = async () => {
    if (creating || !newCharacterValid(kind, person, product, styles)) return;
    const creatingKind = kind;
    setCreating(true);
    const authSession = getAuthSessionId();
    try {
      const sources = await readReferenceSources(creatingKind === "product" ? product.references : person.clothing);
      if (getAuthSessionId() !== authSession) return;
      const record = await createCharacter(newCharacterBody(creatingKind, person, product, sources));
      if (getAuthSessionId() !== authSession) return;
      putRecord(record);
      if (creatingKind === "product") setProduct(EMPTY_PRODUCT);
      else setPerson(EMPTY_PERSON);
    } catch (error) {
      toastError(anyErrorText(error, "操作失败"));
    } finally {
      setCreating(false);
    }
  };

  const actions: CardActions = {
    onSave: async (character) => {
      try {
        const record = await finalizeCharacter(character.id);
        put(record);
        emitToast({ type: "success", message: kindOf(record) === "product" ? "产品已保存" : "角色已保存" });
      } catch (error) {
        toastError(anyErrorText(error, "操作失败"));
      }
    },
    onRegenerate: async (character) => {
      const authSession = getAuthSessionId();
      try {
        const record = await regenerateCharacterImage(character.id);
        if (getAuthSessionId() === authSession) putRecord(record);
      } catch (error) {
        toastError(anyErrorText(error, "操作失败"));
      }
    },
    onEdit: (character) => onEdit(character.id),
    onDelete: async (character) => {
      const label = kindOf(character) === "product" ? "产品" : "角色";
      const ok = await confirm({
        title: `删除${label}`,
        message: `删除后无法恢复，确定删除该${label}及其所有参考图？`,
        confirmText: "删除",
        cancelText: "取消",
        danger: true,
      });
      if (!ok) return;
      const previous = items;
      change((current) => current.filter((item) => item.id !== character.id));
      try {
        await deleteCharacter(character.id);
      } catch (error) {
        const message = failureMessage(error, "删除失败");
        if (message === null) return;
        restore(previous);
        emitToast({ type: "error", message });
      }
    },
  };

  return { styles, items, load, putRecord, creating, person, setPerson, product, setProduct, create, actions };
}
