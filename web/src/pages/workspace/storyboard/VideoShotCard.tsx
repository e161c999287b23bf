import { useEffect, useRef } from "react";
import type { ShotOut } from "../../../ipc/commands";
import { DeleteShotButton, DragHandle, SaveFooter, type HandleProps } from "./cardParts";
import type { CharacterOption } from "./characterOptions";
import { CharacterMultiSelect } from "./CharacterMultiSelect";
import {
  mergeCharacterAnswer,
  mergeTextAnswer,
  videoFieldsOf,
  videoShotBody,
  type VideoShotFields,
  type VideoTextField,
} from "./shotEdits";
import { videoShotHeading } from "./shotGroups";
import { useCharacterBinding, useShotText } from "./useShotEditing";

interface VideoShotCardProps {
  shot: ShotOut;
  seq: number;
  position: number;
  characters: readonly CharacterOption[];
  reasons: ReadonlyMap<string, string>;
  handle: HandleProps;
  saved: boolean;
  onSaved: (merge: (listed: ShotOut) => ShotOut) => void;
  onMerge: (merge: (listed: ShotOut) => ShotOut) => void;
  onDelete: () => void;
}

const FIELDS: readonly { key: VideoTextField; label: string; placeholder: string; area?: boolean }[] = [
  { key: "act_scene", label: "场景与时段", placeholder: "场景与时段（如 客厅沙发区｜夜晚）" },
  { key: "act_mood", label: "基调与氛围", placeholder: "基调与氛围（如 温暖怀旧，金色逆光）" },
  { key: "shot_size", label: "景别", placeholder: "景别（如 中景 Medium Shot）" },
  { key: "camera", label: "运镜", placeholder: "运镜（如 推镜头 Push In）" },
  {
    key: "content",
    label: "画面内容",
    placeholder: "画面内容（电影级视觉描述：构图、光影、动作、微表情）",
    area: true,
  },
  { key: "audio", label: "声音/台词", placeholder: "声音/台词（【音效】：… 角色名：… 旁白：…）", area: true },
];

// The act's scene and mood may be saved from another shot of the act; the card follows them.
function useOutsideActFields(shot: ShotOut, setValue: (update: (fields: VideoShotFields) => VideoShotFields) => void) {
  const seen = useRef({ act_scene: shot.act_scene, act_mood: shot.act_mood });
  useEffect(() => {
    const changed: Partial<VideoShotFields> = {};
    if (shot.act_scene !== seen.current.act_scene) changed.act_scene = shot.act_scene ?? "";
    if (shot.act_mood !== seen.current.act_mood) changed.act_mood = shot.act_mood ?? "";
    seen.current = { act_scene: shot.act_scene, act_mood: shot.act_mood };
    if (Object.keys(changed).length > 0) setValue((fields) => ({ ...fields, ...changed }));
  }, [shot.act_scene, shot.act_mood, setValue]);
}

export function VideoShotCard({
  shot,
  seq,
  position,
  characters,
  reasons,
  handle,
  saved,
  onSaved,
  onMerge,
  onDelete,
}: VideoShotCardProps) {
  const heading = videoShotHeading(seq, position, shot.index);
  const text = useShotText(shot.id, videoFieldsOf(shot), videoShotBody, (answer) =>
    onSaved((listed) => mergeTextAnswer(listed, answer)),
  );
  useOutsideActFields(shot, text.setValue);
  const bind = useCharacterBinding(shot, (answer) => onMerge((listed) => mergeCharacterAnswer(listed, answer)));

  // A character with a reason against it can be freed from the shot but not bound to it.
  const toggle = async (characterId: string) => {
    if (!shot.character_ids.includes(characterId) && reasons.has(characterId)) return;
    await bind.toggle(characterId);
  };

  return (
    <article className="shot-card is-video" aria-label={heading}>
      <header className="shot-card-header">
        <DragHandle label="拖拽排序或移到其他幕" handle={handle} />
        <span className="shot-heading">{heading}</span>
        <DeleteShotButton label="删除镜头" onDelete={onDelete} />
      </header>
      <div className="video-shot-fields">
        {FIELDS.map((field) => {
          const props = {
            id: `shot-${shot.id}-${field.key}`,
            className: field.area ? "input textarea" : "input",
            placeholder: field.placeholder,
            value: text.value[field.key],
            onChange: (event: { target: { value: string } }) =>
              text.change({ ...text.value, [field.key]: event.target.value }),
            onBlur: () => void text.save(),
          };
          return (
            <div key={field.key} className={`field${field.area ? " is-wide" : ""}`}>
              <label className="field-label" htmlFor={props.id}>
                {field.label}
              </label>
              {field.area ? <textarea rows={3} {...props} /> : <input {...props} />}
            </div>
          );
        })}
      </div>
      <div className="field">
        <span className="field-label">人物与产品（自动使用角色库主图作为参考）</span>
        <CharacterMultiSelect
          label="人物与产品"
          options={characters}
          chosenIds={shot.character_ids}
          chosenNames={shot.characters.map((character) => character.name)}
          withProducts
          reasons={reasons}
          disabled={bind.binding}
          onToggle={(id) => void toggle(id)}
        />
      </div>
      <SaveFooter saving={text.saving} saved={saved && !text.dirty} />
    </article>
  );
}
