import { useCallback, useEffect, useState } from "react";
import { useVoiceCatalog } from "../../../features/voices";
import type { ShotOut } from "../../../ipc/commands";
import type { RewriteState } from "../rewrite/actRewrite";
import { usableCharacters } from "./characterOptions";
import { ProjectInfoCard } from "./ProjectInfoCard";
import { ShotList } from "./ShotList";
import { useShotDrag } from "./useShotDrag";
import { useStoryboard, type InfoEdits } from "./useStoryboard";
import { useStoryboardActions } from "./useStoryboardActions";

interface StoryboardTabProps {
  projectId: string;
  rewrite: RewriteState | null;
  rewriteBusy: boolean;
}

export function StoryboardTab({ projectId, rewrite, rewriteBusy }: StoryboardTabProps) {
  const board = useStoryboard(projectId);
  const { project, edits, setEdits, dirty, shots, setShots, load } = board;
  const video = project?.type === "video";
  const catalog = useVoiceCatalog(video);
  const [savedIds, setSavedIds] = useState<ReadonlySet<string>>(new Set());

  const styleReady = Boolean(project && board.styles.some((style) => style.id === project.style_id));
  const usable = usableCharacters(board.characters, video);
  const { splitting, adding, savingInfo, reordering, saveInfo, chooseStyle, chooseVoice, split, add, remove, reorder } =
    useStoryboardActions(projectId, board, styleReady);

  const rewriteEnd =
    rewrite && (rewrite.status === "done" || rewrite.status === "failed") ? `${rewrite.jobId}:${rewrite.status}` : null;
  useEffect(() => {
    if (rewriteEnd) void load();
  }, [rewriteEnd, load]);

  const firstRewritten =
    shots && rewrite ? rewrite.shotIds.find((id) => shots.some((shot) => shot.id === id)) : undefined;
  useEffect(() => {
    if (firstRewritten)
      document.getElementById(`shot-${firstRewritten}`)?.scrollIntoView?.({ behavior: "smooth", block: "center" });
  }, [firstRewritten]);

  const edit = (change: Partial<InfoEdits>) => {
    dirty.current = true;
    setEdits((current) => ({ ...current, ...change }));
  };

  const drag = useShotDrag({
    video,
    shots: shots ?? [],
    startBlocked: reordering || splitting || rewriteBusy || adding,
    dropBlocked: reordering || splitting || rewriteBusy,
    onReorder: reorder,
  });

  const mergeShot = useCallback(
    (shotId: string, merge: (listed: ShotOut) => ShotOut) =>
      setShots((list) => list && list.map((shot) => (shot.id === shotId ? merge(shot) : shot))),
    [setShots],
  );

  return (
    <fieldset className="storyboard-tab" disabled={rewriteBusy || reordering}>
      <ProjectInfoCard
        project={project}
        video={video}
        edits={edits}
        onEdit={edit}
        onLeaveField={() => void saveInfo()}
        styles={board.styles}
        styleReady={styleReady}
        onStyle={chooseStyle}
        catalog={catalog}
        onVoice={chooseVoice}
        splitting={splitting}
        savingInfo={savingInfo}
        onSplit={() => void split()}
      />
      <ShotList
        video={video}
        shots={shots}
        options={board.characters}
        usable={usable}
        drag={drag}
        savedIds={savedIds}
        highlighted={rewrite?.shotIds ?? []}
        adding={adding}
        onAdd={() => void add()}
        onSaved={(shotId, merge) => {
          mergeShot(shotId, merge);
          setSavedIds((ids) => new Set(ids).add(shotId));
        }}
        onMerge={mergeShot}
        onDelete={(shot) => void remove(shot)}
      />
      <p className="visually-hidden" role="status">
        {drag.announcement}
      </p>
    </fieldset>
  );
}
