import { useRef } from "react";
import type { ProjectType } from "../ipc/commands";
import { Spinner } from "../shell/icons";
import { PickerDialog } from "../shell/PickerDialog";
import { PROJECT_TYPES, TYPE_TEXTS } from "./projectTypes";

export interface CreateDraft {
  name: string;
  type: ProjectType;
}

interface CreateProjectDialogProps {
  draft: CreateDraft;
  creating: boolean;
  onChange: (draft: CreateDraft) => void;
  onSubmit: () => void;
  onClose: () => void;
}

export function CreateProjectDialog({ draft, creating, onChange, onSubmit, onClose }: CreateProjectDialogProps) {
  const texts = TYPE_TEXTS[draft.type];
  const nameField = useRef<HTMLInputElement>(null);
  return (
    <PickerDialog title={`新建${texts.noun}`} saving={creating} onClose={onClose} initialFocus={nameField}>
      <form
        className="create-project-form"
        onSubmit={(event) => {
          event.preventDefault();
          onSubmit();
        }}
      >
        <div className="type-choice" role="radiogroup" aria-label="项目类型">
          {PROJECT_TYPES.map((type) => (
            <button
              key={type}
              type="button"
              role="radio"
              aria-checked={draft.type === type}
              className={`type-option${draft.type === type ? " is-chosen" : ""}`}
              disabled={creating}
              onClick={() => onChange({ ...draft, type })}
            >
              {TYPE_TEXTS[type].name}
            </button>
          ))}
        </div>
        <div className="field">
          <label className="field-label" htmlFor="project-name">
            项目名称
          </label>
          <input
            ref={nameField}
            id="project-name"
            className="input"
            autoComplete="off"
            placeholder={texts.placeholder}
            value={draft.name}
            disabled={creating}
            onChange={(event) => onChange({ ...draft, name: event.target.value })}
          />
        </div>
        <div className="modal-actions">
          <button type="button" className="btn btn-outline" disabled={creating} onClick={onClose}>
            取消
          </button>
          <button type="submit" className="btn btn-primary" disabled={creating}>
            {creating ? (
              <>
                <Spinner /> 创建中…
              </>
            ) : (
              "创建并进入"
            )}
          </button>
        </div>
      </form>
    </PickerDialog>
  );
}
