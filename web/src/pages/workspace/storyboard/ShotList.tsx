import { NotebookIcon } from "../../../features/icons";
import type { ShotOut } from "../../../ipc/commands";
import { PlusIcon, Spinner } from "../../../shell/icons";
import { actCharacterLimits, MAX_ACT_CHARACTERS, MAX_ACT_VOICED, type CharacterOption } from "./characterOptions";
import { ComicShotCard } from "./ComicShotCard";
import { groupShotsByAct, sectionHeading } from "./shotGroups";
import type { DragView, ShotDrag } from "./useShotDrag";
import { VideoShotCard } from "./VideoShotCard";

type Merge = (listed: ShotOut) => ShotOut;

interface ShotListProps {
  video: boolean;
  shots: ShotOut[] | null;
  options: readonly CharacterOption[];
  usable: readonly CharacterOption[];
  drag: ShotDrag;
  savedIds: ReadonlySet<string>;
  highlighted: readonly string[];
  adding: boolean;
  onAdd: () => void;
  onSaved: (shotId: string, merge: Merge) => void;
  onMerge: (shotId: string, merge: Merge) => void;
  onDelete: (shot: ShotOut) => void;
}

const VIDEO_HINT =
  `拖动镜头左上角的手柄，可调整顺序或移入其他幕。受影响的视频分段需要重新生成。 每幕最多选择 ${MAX_ACT_CHARACTERS} 个角色，其中绑定音色的最多 ${MAX_ACT_VOICED} 个。 ` +
  "使用角色音色时，请在说话的镜头选择角色，并在声音/台词中写「角色库姓名：台词」。旁白写「旁白：内容」。";

function dragClasses(view: DragView, video: boolean, highlighted: boolean): string {
  const classes = ["shot-slot"];
  if (view.isDragged) classes.push("is-dragged");
  if (view.isTarget) classes.push("is-target");
  if (view.dropBefore) classes.push("drop-before");
  if (view.dropAfter) classes.push("drop-after");
  if (video && view.dragging && !view.isTarget && !view.isDragged) classes.push("is-dimmed");
  if (highlighted) classes.push("is-highlighted");
  return classes.join(" ");
}

// A card lives as long as its shot, so an open list or a focused field survives the shot's saves;
// the card takes a record written elsewhere itself.
const cardKey = (shot: ShotOut) => shot.id;

export function ShotList(props: ShotListProps) {
  const { video, shots, options, usable, drag, savedIds, highlighted, adding } = props;
  const count = shots?.length ?? 0;

  const list = () => {
    if (!shots) return <p className="ws-empty">加载中…</p>;
    if (shots.length === 0) {
      return (
        <div className="ws-empty">
          <NotebookIcon className="ws-empty-icon" />
          <p>还没有分镜，填好脚本后点「智能分镜」自动拆分。</p>
        </div>
      );
    }
    if (!video) {
      return (
        <ol className="shot-list">
          {shots.map((shot) => (
            <li key={cardKey(shot)} className={dragClasses(drag.view(shot), false, false)} {...drag.dropProps(shot)}>
              <ComicShotCard
                shot={shot}
                characters={usable}
                handle={drag.handleProps(shot)}
                saved={savedIds.has(shot.id)}
                onSaved={(answer) => props.onSaved(shot.id, () => answer)}
                onReplace={(answer) => props.onMerge(shot.id, () => answer)}
                onDelete={() => props.onDelete(shot)}
              />
            </li>
          ))}
        </ol>
      );
    }
    return groupShotsByAct(shots).map((section) => {
      const reasons = actCharacterLimits(section.shots, options, usable);
      return (
        <section
          key={`${section.seq}:${section.shots[0].id}`}
          className="act-section"
          aria-label={sectionHeading(section.seq)}
        >
          <h3 className="act-title">{sectionHeading(section.seq)}</h3>
          <div className="act-shots">
            {section.shots.map((shot, position) => (
              <div
                key={cardKey(shot)}
                id={`shot-${shot.id}`}
                className={dragClasses(drag.view(shot), true, highlighted.includes(shot.id))}
                {...drag.dropProps(shot)}
              >
                <VideoShotCard
                  shot={shot}
                  seq={section.seq}
                  position={position + 1}
                  characters={usable}
                  reasons={reasons}
                  handle={drag.handleProps(shot)}
                  saved={savedIds.has(shot.id)}
                  onSaved={(merge) => props.onSaved(shot.id, merge)}
                  onMerge={(merge) => props.onMerge(shot.id, merge)}
                  onDelete={() => props.onDelete(shot)}
                />
              </div>
            ))}
          </div>
        </section>
      );
    });
  };

  return (
    <section className="card shot-list-card" aria-labelledby="shot-list-title">
      <div className="card-head">
        <h2 id="shot-list-title" className="card-title">
          {video ? `镜头（${count}）` : `分镜（${count}）`}
        </h2>
        <button type="button" className="btn btn-outline btn-sm" disabled={adding || !shots} onClick={props.onAdd}>
          {adding ? <Spinner /> : <PlusIcon />}
          {adding ? "新增中…" : video ? "新增镜头" : "新增分镜"}
        </button>
      </div>
      {video && count > 0 && <p className="field-help">{VIDEO_HINT}</p>}
      {list()}
    </section>
  );
}
