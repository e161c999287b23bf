import { useEffect, useState, type KeyboardEvent, type PointerEvent } from "react";
import { Spinner } from "../../shell/icons";
import { VIDEO_FPS } from "../../replacement/constants";
import {
  addBox,
  boxBetween,
  canMerge,
  canSplit,
  canStartBox,
  clampPoint,
  clearFrame,
  frameTime,
  markedFrames,
  marksOnFrame,
  mergeWithPrevious,
  removeMark,
  replaceShot,
  shotIndexAt,
  shotStart,
  splitShot,
  type Point,
} from "../../replacement/marking";
import { markPerson, markTrack, tracksOf } from "../../replacement/roles";
import type { ImportedClip, Shot } from "../../replacement/types";
import { CrosshairIcon } from "./icons";
import { useFramePicture } from "./useFramePicture";

interface MarkerProps {
  clip: ImportedClip;
  shots: Shot[];
  peopleNames: string[];
  disabled: boolean;
  onChange: (shots: Shot[]) => void;
}

interface Drawing {
  start: Point;
  end: Point;
}

const percent = (value: number) => `${value * 100}%`;

function boxLabel(names: string[], person: number, track: number, tracks: number): string {
  return names[person - 1] ?? (tracks > 1 ? `人物 ${track}` : "已框选");
}

export function ReplacementMarker(props: MarkerProps) {
  // A new clip starts the editor afresh.
  return <MarkerForClip key={props.clip.id} {...props} />;
}

function MarkerForClip({ clip, shots, peopleNames, disabled, onChange }: MarkerProps) {
  const [frame, setFrame] = useState(0);
  const [drawing, setDrawing] = useState<Drawing | null>(null);
  const { url, failed } = useFramePicture(clip.id, frame);
  const shotIndex = shotIndexAt(shots, frame);
  const shot = shots[shotIndex];
  const onFrame = shot ? marksOnFrame(shot, frame) : [];
  const trackCount = shot ? tracksOf(shot).size : 0;
  const lastFrame = Math.max(0, clip.frames - 1);

  useEffect(() => {
    if (disabled) setDrawing(null);
  }, [disabled]);

  const goTo = (next: number) => {
    setDrawing(null);
    setFrame(Math.min(lastFrame, Math.max(0, next)));
  };

  const pointOf = (event: PointerEvent<HTMLDivElement>): Point => {
    const rect = event.currentTarget.getBoundingClientRect();
    return clampPoint({
      x: rect.width > 0 ? (event.clientX - rect.left) / rect.width : 0,
      y: rect.height > 0 ? (event.clientY - rect.top) / rect.height : 0,
    });
  };

  const startDrawing = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !url || disabled || !shot || !canStartBox(shot, frame)) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const point = pointOf(event);
    setDrawing({ start: point, end: point });
  };

  const finishDrawing = (event: PointerEvent<HTMLDivElement>) => {
    if (!drawing) return;
    const box = boxBetween(drawing.start, pointOf(event));
    setDrawing(null);
    if (disabled || !shot) return;
    const next = addBox(shot, frame, box);
    if (next) onChange(replaceShot(shots, shotIndex, next));
  };

  const changeShot = (next: Shot) => onChange(replaceShot(shots, shotIndex, next));

  const jumpToShot = (index: number) => {
    const marked = markedFrames(shots[index]);
    goTo(marked[0] ?? shotStart(shots, index));
  };

  // On the slider: frames by the arrow keys (a second with Shift), shots by Page Up and Down,
  // Delete clears the frame's marks.
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    const step = event.shiftKey ? VIDEO_FPS : 1;
    const keys: Record<string, () => void> = {
      ArrowLeft: () => goTo(frame - step),
      ArrowRight: () => goTo(frame + step),
      PageUp: () => shotIndex > 0 && jumpToShot(shotIndex - 1),
      PageDown: () => shotIndex < shots.length - 1 && jumpToShot(shotIndex + 1),
      Delete: () => !disabled && onFrame.length > 0 && changeShot(clearFrame(shot, frame)),
    };
    const handle = keys[event.key];
    if (!handle) return;
    event.preventDefault();
    handle();
  };

  const rectangle = drawing ? boxBetween(drawing.start, drawing.end) : null;
  const aspect = clip.width > 0 && clip.height > 0 ? `${clip.width} / ${clip.height}` : "16 / 9";

  return (
    <div className={`marker${disabled ? " is-disabled" : ""}`}>
      {/* Boxes are drawn with the pointer; the slider below carries the keyboard's frame and shot keys. */}
      <div
        className="marker-stage"
        style={{ aspectRatio: aspect, maxWidth: `min(100%, ${(440 * clip.width) / Math.max(1, clip.height)}px)` }}
        onPointerDown={startDrawing}
        onPointerMove={(event) => drawing && setDrawing({ ...drawing, end: pointOf(event) })}
        onPointerUp={finishDrawing}
        onPointerCancel={() => setDrawing(null)}
      >
        {url ? (
          <img
            className="marker-picture"
            src={url}
            alt={`第 ${shotIndex + 1} 个镜头，${frameTime(frame)}`}
            draggable={false}
          />
        ) : failed ? (
          <p className="marker-failed">无法读取该画面，请选择其它帧</p>
        ) : (
          <div className="marker-waiting">
            <Spinner />
          </div>
        )}
        {url &&
          onFrame.map((mark) => {
            const track = markTrack(mark);
            return (
              <div
                key={track}
                className="marker-box"
                data-track={track}
                style={{
                  left: percent(mark.box[0]),
                  top: percent(mark.box[1]),
                  width: percent(mark.box[2] - mark.box[0]),
                  height: percent(mark.box[3] - mark.box[1]),
                }}
              >
                {!drawing && (
                  <span className="marker-box-label">{boxLabel(peopleNames, markPerson(mark), track, trackCount)}</span>
                )}
                {!drawing && onFrame.length > 1 && !disabled && (
                  <button
                    type="button"
                    className="marker-box-remove"
                    aria-label={`移除此帧人物 ${track} 的框`}
                    onPointerDown={(event) => event.stopPropagation()}
                    onClick={() => changeShot(removeMark(shot, frame, track))}
                  >
                    ×
                  </button>
                )}
              </div>
            );
          })}
        {rectangle && (
          <div
            className="marker-box is-drawing"
            style={{
              left: percent(rectangle[0]),
              top: percent(rectangle[1]),
              width: percent(rectangle[2] - rectangle[0]),
              height: percent(rectangle[3] - rectangle[1]),
            }}
          />
        )}
      </div>

      <label className="marker-slider">
        <span className="marker-time">
          {frameTime(frame)} / {frameTime(clip.frames)}
        </span>
        <input
          type="range"
          min={0}
          max={lastFrame}
          step={1}
          value={frame}
          aria-label="选择视频画面"
          aria-keyshortcuts="Shift+ArrowLeft Shift+ArrowRight PageUp PageDown Delete"
          onKeyDown={onKey}
          onChange={(event) => goTo(Number(event.target.value))}
        />
      </label>

      <div className="marker-shots" role="group" aria-label="参考视频镜头">
        {shots.map((each, index) => (
          <button
            key={`${shotStart(shots, index)}-${each.end}`}
            type="button"
            className={`btn btn-sm ${index === shotIndex ? "btn-primary" : "btn-outline"}`}
            aria-pressed={index === shotIndex}
            onClick={() => jumpToShot(index)}
          >
            镜头 {index + 1}
            {each.marks.length > 0 && <CrosshairIcon aria-hidden={false} aria-label="已标记" role="img" />}
          </button>
        ))}
      </div>

      <div className="marker-actions">
        <button
          type="button"
          className="btn btn-outline btn-sm"
          disabled={disabled || !canSplit(shots, frame)}
          onClick={() => onChange(splitShot(shots, frame))}
        >
          从此帧分镜
        </button>
        {shotIndex > 0 && (
          <button
            type="button"
            className="btn btn-outline btn-sm"
            disabled={disabled || !canMerge(shots, shotIndex)}
            onClick={() => onChange(mergeWithPrevious(shots, shotIndex))}
          >
            与上一镜合并
          </button>
        )}
        {onFrame.length > 0 && (
          <button
            type="button"
            className="btn btn-ghost btn-sm"
            disabled={disabled}
            onClick={() => changeShot(clearFrame(shot, frame))}
          >
            {onFrame.length > 1 ? "清除此帧所有标记" : "清除此帧标记"}
          </button>
        )}
      </div>

      {shot && shot.marks.length > 0 && (
        <div className="marker-frames">
          <span className="marker-frames-title">已标记画面</span>
          {markedFrames(shot).map((marked) => (
            <button
              key={marked}
              type="button"
              className={`btn btn-sm ${marked === frame ? "btn-primary" : "btn-ghost"}`}
              onClick={() => goTo(marked)}
            >
              {frameTime(marked)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
