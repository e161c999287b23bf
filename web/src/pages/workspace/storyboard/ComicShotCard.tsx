import { assetUrl } from "../../../ipc";
import type { ShotOut } from "../../../ipc/commands";
import { DeleteShotButton, DragHandle, SaveFooter, type HandleProps } from "./cardParts";
import type { CharacterOption } from "./characterOptions";
import { CharacterMultiSelect } from "./CharacterMultiSelect";
import { hasImage } from "./shotEdits";
import { useCharacterBinding, useShotText } from "./useShotEditing";

interface ComicShotCardProps {
  shot: ShotOut;
  characters: readonly CharacterOption[];
  handle: HandleProps;
  saved: boolean;
  onSaved: (answer: ShotOut) => void;
  onReplace: (answer: ShotOut) => void;
  onDelete: () => void;
}

export function ComicShotCard({ shot, characters, handle, saved, onSaved, onReplace, onDelete }: ComicShotCardProps) {
  const number = shot.index + 1;
  const text = useShotText(shot.id, shot.content, (content) => ({ content }), onSaved);
  const { binding, toggle } = useCharacterBinding(shot, onReplace);
  const thumbnail = assetUrl(shot.selected_image_storage_key);

  return (
    <article className="shot-card" aria-label={`分镜 ${number}`}>
      <header className="shot-card-header">
        <DragHandle label="拖拽排序" handle={handle} />
        <span className="shot-number">{number}</span>
        {thumbnail && <img className="shot-thumb" src={thumbnail} alt={`分镜 ${number}`} />}
        <span className={`chip${hasImage(shot) ? " is-found" : ""}`}>{hasImage(shot) ? "已出图" : "待生成"}</span>
        <DeleteShotButton label="删除分镜" onDelete={onDelete} />
      </header>
      <textarea
        className="input textarea shot-content"
        aria-label={`分镜 ${number} 内容`}
        rows={4}
        placeholder="分镜内容（幕原文，生图时直接作为画面描述）"
        value={text.value}
        onChange={(event) => text.change(event.target.value)}
        onBlur={() => void text.save()}
      />
      <div className="field">
        <span className="field-label">角色</span>
        <CharacterMultiSelect
          label="角色"
          options={characters}
          chosenIds={shot.character_ids}
          chosenNames={shot.characters.map((character) => character.name)}
          disabled={binding}
          onToggle={(id) => void toggle(id)}
        />
      </div>
      <SaveFooter saving={text.saving} saved={saved && !text.dirty} />
    </article>
  );
}
