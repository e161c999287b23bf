import { Link } from "react-router-dom";
import { assetUrl } from "../ipc";
import type { ProjectOut } from "../ipc/commands";
import { Spinner, TrashIcon } from "../shell/icons";
import { updatedAge } from "./age";
import { projectHref, statusOf, TYPE_TEXTS, typeOf } from "./projectTypes";
import { TypeIcon } from "./TypeIcon";

interface ProjectCardProps {
  project: ProjectOut;
  deleting: boolean;
  onDelete: (project: ProjectOut) => void;
}

export function ProjectCard({ project, deleting, onDelete }: ProjectCardProps) {
  const type = typeOf(project);
  const texts = TYPE_TEXTS[type];
  const status = statusOf(project.status);
  const cover = assetUrl(project.cover_storage_key);
  const script = project.script.trim();
  return (
    <li className={`project-card${deleting ? " is-deleting" : ""}`}>
      <Link className="project-card-link" to={projectHref(project)}>
        <div className="project-cover">
          {cover ? <img src={cover} alt="" loading="lazy" /> : <TypeIcon type={type} className="project-cover-icon" />}
          <span className="project-badge">
            <TypeIcon type={type} role="img" aria-hidden={false} aria-label={texts.name} />
            <span
              className={`status-dot status-${status.tone}`}
              role="img"
              aria-label={status.label}
              title={status.label}
            />
            {texts.unit && (
              <span>
                {project.shot_count} {texts.unit}
              </span>
            )}
          </span>
        </div>
        <div className="project-card-body">
          <h2 className="project-name">{project.name}</h2>
          <p className={`project-script${script ? "" : " is-empty"}`}>{script || texts.emptyScript}</p>
          <p className="project-age">更新于 {updatedAge(project.updated_at)}</p>
        </div>
      </Link>
      <button
        type="button"
        className="project-delete"
        aria-label={`删除项目 ${project.name}`}
        title="删除项目"
        disabled={deleting}
        onClick={() => onDelete(project)}
      >
        {deleting ? <Spinner /> : <TrashIcon />}
      </button>
    </li>
  );
}
