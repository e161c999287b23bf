import { AspectRatioPicker } from "../../../features/AspectRatioPicker";
import { SparklesIcon } from "../../../features/icons";
import { StylePicker } from "../../../features/StylePicker";
import { VoicePicker } from "../../../features/VoicePicker";
import type { VoiceCatalog } from "../../../features/voices";
import type { ProjectOut, StyleOut } from "../../../ipc/commands";
import { Spinner } from "../../../shell/icons";
import { MAX_SCRIPT_CHARS, scriptLength, scriptLimitText } from "./scriptLimit";
import type { InfoEdits } from "./useStoryboard";

interface ProjectInfoCardProps {
  project: ProjectOut | null;
  video: boolean;
  edits: InfoEdits;
  onEdit: (edits: Partial<InfoEdits>) => void;
  onLeaveField: () => void;
  styles: readonly StyleOut[];
  styleReady: boolean;
  onStyle: (styleId: string) => Promise<void>;
  catalog: VoiceCatalog;
  onVoice: (voiceId: string | null) => Promise<void>;
  splitting: boolean;
  savingInfo: boolean;
  onSplit: () => void;
}

export function ProjectInfoCard(props: ProjectInfoCardProps) {
  const { project, video, edits, onEdit, onLeaveField, styles, styleReady, splitting, savingInfo } = props;
  const count = scriptLength(edits.script);
  const over = count > MAX_SCRIPT_CHARS;
  return (
    <section className="card project-info" aria-labelledby="project-info-title">
      <h2 id="project-info-title" className="card-title">
        项目信息
      </h2>
      <div className="field">
        <label className="field-label" htmlFor="workspace-project-name">
          项目名称
        </label>
        <input
          id="workspace-project-name"
          className="input"
          autoComplete="off"
          value={edits.name}
          onChange={(event) => onEdit({ name: event.target.value })}
          onBlur={onLeaveField}
        />
      </div>
      <div className="field">
        <label className="field-label" htmlFor="workspace-script">
          脚本
        </label>
        <textarea
          id="workspace-script"
          className={`input textarea script-area${over ? " is-invalid" : ""}`}
          rows={10}
          aria-invalid={over}
          placeholder="把你的漫画脚本粘贴到这里…"
          value={edits.script}
          onChange={(event) => onEdit({ script: event.target.value })}
          onBlur={onLeaveField}
        />
        <div className="field-label-row">
          <span className="field-help">{video ? "每幕对白与旁白合计请控制在 30 字以内。" : "字数包含标点和空白"}</span>
          <span className={`field-counter${over ? " is-over" : ""}`}>
            {count} / {MAX_SCRIPT_CHARS} 字
          </span>
        </div>
        {over && (
          <p className="field-error" role="alert">
            {scriptLimitText(count)}。超限时无法保存或智能分镜。
          </p>
        )}
      </div>
      <div className="field">
        <label className="field-label" htmlFor="workspace-style">
          画风
        </label>
        <StylePicker
          id="workspace-style"
          value={project?.style_id ?? ""}
          styles={styles}
          disabled={!project}
          onChange={props.onStyle}
        />
        {project && !styleReady && (
          <p className="field-help is-warning">请选择画风后再进行智能分镜、生成图片或视频。</p>
        )}
      </div>
      {video && (
        <div className="field">
          <span className="field-label">旁白音色</span>
          <VoicePicker
            label="旁白音色"
            value={project?.narrator_voice_id ?? null}
            catalog={props.catalog}
            disabled={!project}
            onChange={props.onVoice}
          />
        </div>
      )}
      <div className="field">
        <span className="field-label" id="workspace-ratio-label">
          {video ? "视频比例" : "图片比例"}
        </span>
        <AspectRatioPicker
          value={edits.ratio}
          projectType={video ? "video" : "comic"}
          labelledBy="workspace-ratio-label"
          onChange={(ratio) => onEdit({ ratio })}
        />
      </div>
      <div className="split-row">
        <button
          type="button"
          className="btn btn-primary"
          disabled={!styleReady || splitting || over}
          onClick={props.onSplit}
        >
          {splitting ? <Spinner /> : <SparklesIcon />}
          {splitting ? "分镜中…" : "智能分镜"}
        </button>
        {savingInfo && <span className="muted-line">保存中…</span>}
      </div>
      <p className="field-help">智能分镜会按你的脚本自动拆成合适数量的分镜。</p>
    </section>
  );
}
