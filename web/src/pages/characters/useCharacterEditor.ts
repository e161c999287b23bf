import { useEffect, useState } from "react";
import { anyErrorText, toastError } from "../../features/errorText";
import { readReferenceSources, type ReferenceSource } from "../../features/referenceSources";
import { getAuthSessionId } from "../../ipc";
import {
  deleteCharacterImage,
  listCharacterImages,
  listClothingSources,
  listProductSources,
  regenerateCharacterImage,
  setPrimaryCharacterImage,
  updateCharacter,
  type CharacterImageOut,
  type CharacterOut,
  type StyleOut,
} from "../../ipc/commands";
import { useConfirm } from "../../shell/notices";
import {
  personBody,
  personValid,
  productBody,
  productValid,
  type PersonValues,
  type ProductValues,
} from "./characterForms";
import { kindOf } from "./characterRecords";

type References =
  { state: "loading" } | { state: "failed" } | { state: "loaded"; sources: ReferenceSource[]; changed: boolean };

const failed = (error: unknown) => toastError(anyErrorText(error, "操作失败"));

function useSheets(characterId: string) {
  const [sheets, setSheets] = useState<CharacterImageOut[] | null>(null);
  const reload = async () => {
    setSheets(await listCharacterImages(characterId));
  };
  useEffect(() => {
    listCharacterImages(characterId).then(setSheets, () => setSheets([]));
  }, [characterId]);
  return { sheets, setSheets, reload };
}

// One character being edited: its fields, its reference photos and its sheets; saving or drawing
// again closes the editor with the new record.
export function useCharacterEditor(
  character: CharacterOut,
  styles: readonly StyleOut[],
  onClose: (record?: CharacterOut) => void,
) {
  const product = kindOf(character) === "product";
  const characterId = character.id;
  const confirm = useConfirm();
  const [productValues, setProductValues] = useState<ProductValues>({
    name: character.name,
    size: character.product_size ?? "",
    styleId: character.style_id ?? "",
    description: character.appearance,
  });
  const [personValues, setPersonValues] = useState<PersonValues>({
    appearance: character.appearance,
    styleId: character.style_id ?? "",
    voiceId: character.voice_id ?? null,
  });
  const [references, setReferences] = useState<References>({ state: "loading" });
  const [busy, setBusy] = useState<"save" | "generate" | null>(null);
  const { sheets, setSheets, reload } = useSheets(characterId);

  useEffect(() => {
    (product ? listProductSources : listClothingSources)(characterId).then(
      (sources) => setReferences({ state: "loaded", sources, changed: false }),
      () => setReferences({ state: "failed" }),
    );
  }, [characterId, product]);

  const loaded = references.state === "loaded";
  const changed = loaded && references.changed;
  const invalid = product
    ? !loaded || !productValid(productValues, references.sources.length, styles)
    : !personValid(personValues, styles);

  const run = async (generate: boolean) => {
    if (busy || invalid || (generate ? !loaded : changed)) return;
    setBusy(generate ? "generate" : "save");
    const authSession = getAuthSessionId();
    try {
      const sources = changed ? await readReferenceSources(references.sources) : undefined;
      if (getAuthSessionId() !== authSession) return;
      await updateCharacter(
        characterId,
        product ? productBody(productValues, sources) : personBody(personValues, sources),
      );
      const record = generate ? await regenerateCharacterImage(characterId) : undefined;
      if (getAuthSessionId() !== authSession) return;
      onClose(record);
    } catch (error) {
      failed(error);
    } finally {
      setBusy(null);
    }
  };

  const makePrimary = async (imageId: string) => {
    try {
      await setPrimaryCharacterImage(characterId, imageId);
      setSheets((list) => list && list.map((sheet) => ({ ...sheet, is_primary: sheet.id === imageId })));
    } catch (error) {
      failed(error);
    }
  };

  const deleteSheet = async (imageId: string) => {
    const ok = await confirm({
      title: "删除参考图",
      message: "删除后无法恢复，确定删除该参考图？",
      confirmText: "删除",
      cancelText: "取消",
      danger: true,
    });
    if (!ok) return;
    const previous = sheets;
    setSheets((list) => list && list.filter((sheet) => sheet.id !== imageId));
    try {
      await deleteCharacterImage(characterId, imageId);
      await reload();
    } catch (error) {
      setSheets(previous);
      failed(error);
    }
  };

  const setSources = (sources: ReferenceSource[]) => setReferences({ state: "loaded", sources, changed: true });

  return {
    product,
    productValues,
    setProductValues,
    personValues,
    setPersonValues,
    references,
    busy,
    sheets,
    loaded,
    changed,
    invalid,
    run,
    makePrimary,
    deleteSheet,
    setSources,
  };
}
