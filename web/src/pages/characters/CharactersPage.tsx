import { useCallback, useState } from "react";
import { useAuth } from "../../auth/AuthProvider";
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
import { anyErrorText, toastError } from "../../features/errorText";
import { readReferenceSources } from "../../features/referenceSources";
import { ToggleRow } from "../../features/ToggleRow";
import { useVoiceCatalog, type VoiceCatalog } from "../../features/voices";
import { useConfirm } from "../../shell/notices";
import { PageHeader } from "../../shell/PageHeader";
import { GENERATING, useTrackedList } from "../library/useTrackedList";
import { SignedInOnly } from "../library/SignedInOnly";
import { CharacterCard, FailedCharacterCard, GeneratingCharacterCard, PendingCharacterCard, type CardActions } from "./CharacterCards";
import { CharacterEditor } from "./CharacterEditor";
import { EMPTY_PERSON, EMPTY_PRODUCT, newCharacterBody, newCharacterValid, type PersonForm, type ProductForm } from "./characterForms";
import { finishedNotice, kindOf, type CharacterKind } from "./characterRecords";
import { CreateCharacterCard } from "./CreateCharacterCard";
import "../library/library.css";

const KINDS: readonly CharacterKind[] = ["person", "product"];
const KIND_LABELS: Record<CharacterKind, string> = { person: "人物", product: "产品" };

function CharacterItem({ character, catalog, actions }: { character: CharacterOut; catalog: VoiceCatalog; actions: CardActions }) {
  const props = { character, catalog, ...actions };
  if (character.status === GENERATING) return <GeneratingCharacterCard {...props} />;
  if (character.status === "pending") return <PendingCharacterCard {...props} />;
  if (character.status === "failed") return <FailedCharacterCard {...props} />;
  return <CharacterCard {...props} />;
}

function CharacterLibrary() {
  const { refreshBalance } = useAuth();
  const confirm = useConfirm();
  const catalog = useVoiceCatalog(true);
  const [styles, setStyles] = useState<StyleOut[]>([]);
  const [kind, setKind] = useState<CharacterKind>("person");
  const [editing, setEditing] = useState<string | null>(null);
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
    onEdit: (character) => setEditing(character.id),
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

  const closeEditor = (record?: CharacterOut) => {
    setEditing(null);
    if (record) putRecord(record);
    else void load();
  };

  const shown = items?.filter((character) => kindOf(character) === kind) ?? null;
  return (
    <div className="page">
      <PageHeader title="角色库" description="管理人物与产品，为分镜和视频提供一致的视觉参考。" />
      <ToggleRow
        className="library-kinds"
        label="角色库分类"
        options={KINDS}
        value={kind}
        labelOf={(option) => KIND_LABELS[option]}
        disabled={creating}
        onPick={(option) => {
          setKind(option);
          setEditing(null);
        }}
      />
      <div className="library-layout">
        <aside className="library-side">
          <CreateCharacterCard
            kind={kind}
            person={person}
            product={product}
            onPerson={setPerson}
            onProduct={setProduct}
            styles={styles}
            catalog={catalog}
            creating={creating}
            onSubmit={() => void create()}
          />
        </aside>
        <section className="library-list" aria-label={kind === "product" ? "产品列表" : "人物列表"}>
          {shown === null ? (
            <p className="library-empty">加载中…</p>
          ) : shown.length === 0 ? (
            <p className="library-empty">{kind === "product" ? "还没有产品，在左侧上传参考图创建第一个吧。" : "还没有角色，在左侧创建第一个吧。"}</p>
          ) : (
            <div className="library-grid">
              {shown.map((character) =>
                character.id === editing && character.status !== GENERATING ? (
                  <CharacterEditor key={character.id} character={character} styles={styles} catalog={catalog} onClose={closeEditor} />
                ) : (
                  <CharacterItem key={character.id} character={character} catalog={catalog} actions={actions} />
                ),
              )}
            </div>
          )}
        </section>
      </div>
    </div>
  );
}

export function CharactersPage() {
  return (
    <SignedInOnly>
      <CharacterLibrary />
    </SignedInOnly>
  );
}
