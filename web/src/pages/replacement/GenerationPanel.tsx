import { VIDEO_GENERATION_FAILURE, videoGenerationErrorMessage } from "../../ipc";
import { hasMarks } from "../../replacement/draft";
import { frameTime, markedShotCount } from "../../replacement/marking";
import { peopleInUse } from "../../replacement/roles";
import { formatCredits } from "../../replacement/segments";
import type { ProjectDraft, ReplacementSegment } from "../../replacement/types";
import { CheckCircleIcon, Spinner } from "../../shell/icons";
import type { useGeneration } from "./useGeneration";
import type { ReplacementProjectState } from "./useReplacementProject";

type Generation = ReturnType<typeof useGeneration>;

function segmentStatus(segment: ReplacementSegment, running: boolean): string {
  if (!segment.request) return "沿用原片";
  if (running) return "生成中";
  if (segment.error || segment.task?.status === "failed") return "失败";
  if (segment.cachedTask && segment.cachedTask === segment.task?.id) return "成功";
  return "待生成";
}

function DurationLine({ draft }: { draft: ProjectDraft | null }) {
  const frames = draft?.task?.resultFrames ?? draft?.clip.frames;
  const used = draft ? peopleInUse(draft.shots.filter((shot) => shot.marks.length > 0)).size : 0;
  return (
    <div className="repl-duration">
      <span>成片时长</span>
      <strong>{frames === undefined ? "—" : frameTime(frames)}</strong>
      <span className="repl-muted">沿用原视频音轨。</span>
      {draft && hasMarks(draft) && draft.people.length > 0 && (
        <span className="repl-muted">
          {markedShotCount(draft.shots)} 个镜头使用 {used} 个角色
        </span>
      )}
    </div>
  );
}

function SegmentList({ page, generation }: { page: ReplacementProjectState; generation: Generation }) {
  const { draft } = page;
  const batch = draft?.batch;
  if (!draft || !batch) return null;
  const retryDisabled = page.unsaved || !page.sourceAvailable || (page.action !== "" && page.action !== "batch");
  const assembled = draft.task?.resultFrames;
  return (
    <section className="repl-segments" aria-labelledby="repl-segments-title">
      <div className="repl-section-head">
        <h3 id="repl-segments-title">分段进度</h3>
        <span className="repl-muted">共 {batch.segments.length} 段</span>
      </div>
      <ol className="repl-segment-list">
        {batch.segments.map((segment, index) => {
          const running = generation.runningSegments.includes(index);
          const status = segmentStatus(segment, running);
          const failed = status === "失败";
          const retryable = !!segment.request && !running && (failed || status === "成功" || !!batch.paused);
          return (
            <li key={`${segment.start}-${segment.end}`} className={`repl-segment is-${failed ? "failed" : "ok"}`}>
              <span>第 {index + 1} 段</span>
              <span className="repl-muted">{frameTime(segment.end - segment.start)}</span>
              <span className="repl-segment-status">
                {running && <Spinner />}
                {status}
              </span>
              {retryable && (
                <button
                  type="button"
                  className="btn btn-ghost btn-sm"
                  aria-label={`重试第 ${index + 1} 段`}
                  disabled={retryDisabled}
                  onClick={() => generation.retrySegment(index)}
                >
                  重试
                </button>
              )}
              {failed && (
                <p className="field-error repl-segment-error">
                  {videoGenerationErrorMessage(segment.error ?? "", segment.task?.error ?? "")}
                </p>
              )}
            </li>
          );
        })}
      </ol>
      {assembled !== undefined && assembled !== draft.clip.frames && (
        <p className="repl-muted">当前成片包含可用片段。</p>
      )}
      {generation.assemblyFailed && (
        <button
          type="button"
          className="btn btn-outline btn-sm"
          disabled={page.action !== "" || page.unsaved}
          onClick={generation.retryAssembly}
        >
          重试合并
        </button>
      )}
    </section>
  );
}

function PriceLine({ page, generation }: { page: ReplacementProjectState; generation: Generation }) {
  if (page.busy || !page.draft) return null;
  if (generation.shownPrice === null) {
    return (
      <div className="repl-price repl-price-missing">
        <span className="repl-muted">暂时无法获取报价</span>
        <button
          type="button"
          className="btn btn-ghost btn-sm"
          disabled={page.action !== ""}
          onClick={generation.refreshPrice}
        >
          {page.action === "price" && <Spinner />}
          刷新报价
        </button>
      </div>
    );
  }
  return (
    <div className="repl-price">
      预计消耗 <strong>{formatCredits(generation.shownPrice)}</strong> 积分
    </div>
  );
}

function generateText(page: ReplacementProjectState, generation: Generation): string {
  if (page.action === "submit") return page.progress ? "正在生成灰度预览" : "正在提交";
  if (page.action === "batch" || generation.activeTask) return "成片生成中";
  if (page.draft?.submission) return "重试提交";
  return "生成成片";
}

function GenerateNote({ page, generation }: { page: ReplacementProjectState; generation: Generation }) {
  const { draft } = page;
  if (!draft || !page.sourceAvailable || page.busy || page.action !== "") return null;
  let note = "";
  if (!hasMarks(draft) && !generation.depthAvailable) note = "先在视频画面上框住要换的人。";
  else if (draft.people.length === 0) note = "上传角色图后即可生成。";
  else if (!generation.depthAvailable) note = "生成成片前会自动更新灰度预览。";
  return note ? <p className="repl-muted">{note}</p> : null;
}

function TaskStatus({ page, generation }: { page: ReplacementProjectState; generation: Generation }) {
  const task = page.draft?.task;
  const failedText = page.error === VIDEO_GENERATION_FAILURE;
  if (!task && !failedText) return null;
  let status;
  if (task?.status === "failed" || failedText) {
    status = (
      <div className="repl-task is-failed" role="status">
        <strong>成片生成失败</strong>
        {task?.status === "failed" && <p>{videoGenerationErrorMessage(task.error ?? "")}</p>}
        {failedText && <p>{page.error}</p>}
      </div>
    );
  } else if (task?.status === "queued") status = <div className="repl-task">正在排队</div>;
  else if (task?.status === "completed") {
    status = (
      <div className="repl-task is-done">
        <CheckCircleIcon /> 成片已生成
      </div>
    );
  } else status = <div className="repl-task">正在生成成片</div>;
  return (
    <>
      {status}
      {page.pollMessage && (
        <div className="repl-poll" role="status">
          <span>{page.pollMessage}</span>
          <button type="button" className="btn btn-ghost btn-sm" onClick={generation.retryPolling}>
            重试查询
          </button>
        </div>
      )}
    </>
  );
}

export function GenerationPanel({ page, generation }: { page: ReplacementProjectState; generation: Generation }) {
  const spinning = page.action === "submit" || page.action === "batch" || generation.activeTask;
  return (
    <div className="repl-generation">
      <DurationLine draft={page.draft} />
      {generation.long && <SegmentList page={page} generation={generation} />}
      <PriceLine page={page} generation={generation} />
      <button
        type="button"
        className="btn btn-primary btn-block"
        disabled={!generation.canGenerate}
        onClick={generation.startGeneration}
      >
        {spinning && <Spinner />}
        {generateText(page, generation)}
      </button>
      <GenerateNote page={page} generation={generation} />
      <TaskStatus page={page} generation={generation} />
    </div>
  );
}
