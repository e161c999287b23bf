import { useState } from "react";
import type { CharacterOut } from "../../ipc/commands";
import { ToggleRow } from "../../features/ToggleRow";
import { useVoiceCatalog, type VoiceCatalog } from "../../features/voices";
import { PageHeader } from "../../shell/PageHeader";
import { GENERATING } from "../library/useTrackedList";
import { SignedInOnly } from "../library/SignedInOnly";
import {
  CharacterCard,
  FailedCharacterCard,
  GeneratingCharacterCard,
  PendingCharacterCard,
  type CardActions,
} from "./CharacterCards";
import { CharacterEditor } from "./CharacterEditor";
import { kindOf, type CharacterKind } from "./characterRecords";
import { CreateCharacterCard } from "./CreateCharacterCard";
import { useCharacterLibrary } from "./useCharacterLibrary";
import "../library/library.css";

const KINDS: readonly CharacterKind[] = ["person", "product"];
const KIND_LABELS: Record<CharacterKind, string> = { person: "人物", product: "产品" };

function CharacterItem({
  character,
  catalog,
  actions,
}: {
  character: CharacterOut;
  catalog: VoiceCatalog;
  actions: CardActions;
}) {
  const props = { character, catalog, ...actions };
  if (character.status === GENERATING) return <GeneratingCharacterCard {...props} />;
  if (character.status === "pending") return <PendingCharacterCard {...props} />;
  if (character.status === "failed") return <FailedCharacterCard {...props} />;
  return <CharacterCard {...props} />;
}

function CharacterLibrary() {
  const catalog = useVoiceCatalog(true);
  const [kind, setKind] = useState<CharacterKind>("person");
  const [editing, setEditing] = useState<string | null>(null);
  const { styles, items, load, putRecord, creating, person, setPerson, product, setProduct, create, actions } =
    useCharacterLibrary(kind, setEditing);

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
            <p className="library-empty">
              {kind === "product" ? "还没有产品，在左侧上传参考图创建第一个吧。" : "还没有角色，在左侧创建第一个吧。"}
            </p>
          ) : (
            <div className="library-grid">
              {shown.map((character) =>
                character.id === editing && character.status !== GENERATING ? (
                  <CharacterEditor
                    key={character.id}
                    character={character}
                    styles={styles}
                    catalog={catalog}
                    onClose={closeEditor}
                  />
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
