import { assetUrl } from "../../ipc";
import { MAX_PERSON_IMAGES } from "../../replacement/constants";
import { clipFileUrl, hasMarks, personPhotoFile } from "../../replacement/draft";
import { shotUsesPerson } from "../../replacement/roles";
import type { ProjectDraft } from "../../replacement/types";
import { CheckIcon, TrashIcon } from "../../features/icons";
import { Spinner } from "../../shell/icons";
import { PickerDialog } from "../../shell/PickerDialog";
import type { PeopleState } from "./usePeople";

export const PEOPLE_ANCHOR = "replacement-person";

export function PeopleSection({
  draft,
  people,
  personAction,
  onAdjust,
}: {
  draft: ProjectDraft | null;
  people: PeopleState;
  personAction: boolean;
  onAdjust: () => void;
}) {
  const list = draft?.people ?? [];
  const marked = hasMarks(draft);
  return (
    <section className="repl-people" id={PEOPLE_ANCHOR} aria-labelledby="repl-people-title">
      <div className="repl-section-head">
        <h3 id="repl-people-title">替换角色</h3>
        <span className="repl-counter">
          {list.length}/{MAX_PERSON_IMAGES} 张
        </span>
      </div>
      {list.length === 0 ? (
        <p className="repl-muted">{draft ? "上传角色图，或从角色库选择。" : "导入参考视频后可添加角色。"}</p>
      ) : (
        <ul className="repl-person-list">
          {list.map((person, index) => {
            const position = index + 1;
            const uses = draft ? draft.shots.filter((shot) => shotUsesPerson(shot, position)).length : 0;
            const photo = draft ? clipFileUrl(draft.clip.id, personPhotoFile(person)) : null;
            return (
              <li key={person.id ?? `legacy-${index}`} className="repl-person">
                {photo ? (
                  <img src={photo} alt="" className="repl-person-photo" />
                ) : (
                  <span className="repl-person-photo" />
                )}
                <div className="repl-person-text">
                  <span className="repl-person-name" title={person.name}>
                    {person.name}
                  </span>
                  {marked && <span className="repl-muted">{uses > 0 ? `用于 ${uses} 个镜头` : "暂未使用"}</span>}
                </div>
                <button
                  type="button"
                  className="icon-btn"
                  title={`移除 ${person.name}`}
                  aria-label={`移除角色 ${position}，${person.name}`}
                  disabled={people.locked}
                  onClick={() => people.removePerson(position)}
                >
                  <TrashIcon />
                </button>
              </li>
            );
          })}
        </ul>
      )}
      <div className="repl-row">
        {list.length < MAX_PERSON_IMAGES && (
          <>
            <button
              type="button"
              className="btn btn-outline btn-sm"
              disabled={people.locked}
              onClick={people.openLibrary}
            >
              从角色库选择
            </button>
            <button
              type="button"
              className="btn btn-outline btn-sm"
              disabled={people.locked}
              onClick={() => people.addPeople(null)}
            >
              {personAction && !people.libraryOpen && <Spinner />}
              上传图片
            </button>
          </>
        )}
        {list.length > 1 && marked && (
          <button type="button" className="btn btn-ghost btn-sm" onClick={onAdjust}>
            调整分配
          </button>
        )}
      </div>
    </section>
  );
}

export function LibraryDialog({
  draft,
  people,
  saving,
  loadingList,
  error,
}: {
  draft: ProjectDraft | null;
  people: PeopleState;
  saving: boolean;
  loadingList: boolean;
  error: string;
}) {
  const added = new Set((draft?.people ?? []).map((person) => person.characterId).filter(Boolean));
  const placesLeft = MAX_PERSON_IMAGES - (draft?.people.length ?? 0);
  return (
    <PickerDialog title="从角色库选择" saving={saving} onClose={people.closeLibrary}>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {people.libraryFailed ? (
        <button type="button" className="btn btn-outline" onClick={people.openLibrary}>
          重新读取角色库
        </button>
      ) : loadingList ? (
        <Spinner />
      ) : people.library.length === 0 ? (
        <p className="repl-muted">角色库暂无已保存的人物参考图。</p>
      ) : (
        <div className="repl-library">
          {people.library.map((character) => {
            const already = added.has(character.id);
            const selected = people.selection.includes(character.id);
            const full = !selected && people.selection.length >= placesLeft;
            return (
              <button
                key={character.id}
                type="button"
                className={`repl-library-item${selected || already ? " is-selected" : ""}`}
                aria-pressed={selected || already}
                disabled={people.locked || already || full}
                onClick={() => people.toggle(character.id)}
              >
                <img src={assetUrl(character.primary_image?.storage_key) ?? undefined} alt="" />
                <span>{character.name}</span>
                {(selected || already) && <CheckIcon className="repl-library-check" />}
              </button>
            );
          })}
        </div>
      )}
      {people.selection.length > 0 && (
        <div className="modal-actions">
          <button
            type="button"
            className="btn btn-primary"
            disabled={saving}
            onClick={() => people.addPeople(people.selection)}
          >
            {saving && <Spinner />}
            添加 {people.selection.length} 个角色
          </button>
        </div>
      )}
    </PickerDialog>
  );
}
