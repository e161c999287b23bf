import { useState } from "react";
import { VIDEO_GENERATION_FAILURE } from "../../ipc";
import { BackLink } from "../../features/BackLink";
import { clipFileUrl, hasMarks } from "../../replacement/draft";
import { frameTime, markedShotCount } from "../../replacement/marking";
import { Spinner } from "../../shell/icons";
import { PageHeader } from "../../shell/PageHeader";
import { AssignmentDialog } from "./AssignmentDialog";
import { ClipVideo } from "./ClipVideo";
import { DepthControls } from "./DepthControls";
import { GenerationPanel } from "./GenerationPanel";
import { FilmIcon } from "./icons";
import type { View } from "./pageState";
import { LibraryDialog, PEOPLE_ANCHOR, PeopleSection } from "./PeopleSection";
import { ReplacementMarker } from "./ReplacementMarker";
import { ResultPreview } from "./ResultPreview";
import { useGeneration } from "./useGeneration";
import { usePeople } from "./usePeople";
import { useReplacementProject } from "./useReplacementProject";
import "./replacement.css";

const VIEWS: { view: View; label: string }[] = [
  { view: "source", label: "人物标记" },
  { view: "depth", label: "灰度预览" },
  { view: "result", label: "成片预览" },
];

export function ReplacementProjectPage({ projectId }: { projectId: string }) {
  const page = useReplacementProject(projectId);
  const people = usePeople(page);
  const generation = useGeneration(page);
  const [assigning, setAssigning] = useState(false);
  const { draft, action, busy, sourceAvailable } = page;
  const completed = draft?.task?.status === "completed";
  const depthAvailable = generation.depthAvailable;
  const shownView: View =
    page.view === "depth" && depthAvailable
      ? "depth"
      : (page.view === "result" || page.view === null) && completed
        ? "result"
        : "source";
  const marked = sourceAvailable && hasMarks(draft);
  const blocked = action !== "" || busy || page.unsaved;
  const names = draft?.people.map((person) => person.name) ?? [];
  const showError = page.error && page.error !== VIDEO_GENERATION_FAILURE && !people.libraryOpen;

  const chooseVideo = () => page.importVideo();

  return (
    <div className="page repl-page">
      <BackLink href="/projects?tab=replacement" label="项目" />
      <PageHeader title={page.name ?? "视频换人"} />
      {showError && (
        <p className="form-error repl-error" role="alert">
          {page.error}
        </p>
      )}
      {page.unsaved && (
        <div className="repl-banner" role="status">
          <span>项目有改动尚未保存。</span>
          <button
            type="button"
            className="btn btn-outline btn-sm"
            disabled={action !== ""}
            onClick={generation.retrySave}
          >
            {(action === "save" || (action === "batch" && page.unsaved)) && <Spinner />}
            重试保存
          </button>
        </div>
      )}
      {page.loading && <Spinner className="spinner-lg" />}
      {!page.loading && page.name === null && (
        <button type="button" className="btn btn-outline" onClick={page.loadAgain}>
          重新读取项目
        </button>
      )}
      {page.name !== null && (
        <div className="repl-layout">
          <section className="card" aria-labelledby="repl-source-title">
            <header className="repl-card-head">
              <h2 id="repl-source-title" className="card-title">
                参考视频
              </h2>
              {draft && sourceAvailable && (
                <span className="repl-muted">
                  {draft.clip.name} · {frameTime(draft.clip.frames)}
                </span>
              )}
              {draft && (
                <button type="button" className="btn btn-outline btn-sm" disabled={blocked} onClick={chooseVideo}>
                  {action === "import" && <Spinner />}
                  更换视频
                </button>
              )}
            </header>
            {draft ? (
              <>
                <div className="repl-views">
                  <div className="repl-view-buttons" role="group" aria-label="视频视图">
                    {VIEWS.map(({ view, label }) => (
                      <button
                        key={view}
                        type="button"
                        className={`btn btn-sm ${shownView === view ? "btn-primary" : "btn-outline"}`}
                        aria-pressed={shownView === view}
                        disabled={(view === "depth" && !depthAvailable) || (view === "result" && !completed)}
                        onClick={() => page.send({ type: "viewShown", view })}
                      >
                        {label}
                      </button>
                    ))}
                  </div>
                  {shownView === "source" && (
                    <span className="repl-muted">
                      已标记 {markedShotCount(draft.shots)}/{draft.shots.length} 镜
                    </span>
                  )}
                </div>
                <div hidden={shownView !== "source"}>
                  {sourceAvailable ? (
                    <fieldset className="repl-marker-group" disabled={action !== "" || busy}>
                      <legend className="repl-legend">框选需要换掉的人物</legend>
                      <p className="repl-muted repl-hint">
                        {draft.people.length > 0 ? (
                          "在画面上框住要换的人，角色会自动分配。"
                        ) : (
                          <>
                            在各个镜头框住要换的人，再
                            <a className="inline-link" href={`#${PEOPLE_ANCHOR}`}>
                              添加替换角色
                            </a>
                            。
                          </>
                        )}
                      </p>
                      <ReplacementMarker
                        clip={draft.clip}
                        shots={draft.shots}
                        peopleNames={names}
                        disabled={action !== "" || busy || shownView !== "source"}
                        onChange={page.editShots}
                      />
                    </fieldset>
                  ) : (
                    <p className="repl-muted">本地参考视频已丢失，请重新选择。</p>
                  )}
                </div>
                <div hidden={shownView !== "depth"}>
                  {depthAvailable && (
                    <ClipVideo
                      clip={draft.clip}
                      src={clipFileUrl(draft.clip.id, "depth.mp4", draft.depthVersion)}
                      label="灰度参考视频"
                      hidden={shownView !== "depth"}
                    />
                  )}
                </div>
                <div hidden={shownView !== "result"}>
                  {completed && draft.task && (
                    <ResultPreview clip={draft.clip} task={draft.task} hidden={shownView !== "result"} />
                  )}
                </div>
                {sourceAvailable && (shownView !== "result" || page.progress) && (
                  <DepthControls
                    hasPreview={!!draft.depthVersion}
                    progress={page.progress}
                    running={action === "prepare"}
                    disabled={action !== "" || busy || !marked || page.unsaved}
                    onRender={page.prepareDepth}
                  />
                )}
                {completed && (
                  <button
                    type="button"
                    className="btn btn-primary btn-sm"
                    disabled={generation.exporting}
                    onClick={generation.exportResult}
                  >
                    {generation.exporting && <Spinner />}
                    导出成片
                  </button>
                )}
              </>
            ) : (
              <div className="repl-empty">
                <FilmIcon className="repl-empty-icon" />
                <p>{sourceAvailable ? "选择至少 5 秒的 MP4 或 MOV 视频" : "本地参考视频已丢失，请重新选择。"}</p>
                <button type="button" className="btn btn-primary" disabled={blocked} onClick={chooseVideo}>
                  {action === "import" && <Spinner />}
                  选择视频
                </button>
              </div>
            )}
          </section>

          <section className="card" aria-labelledby="repl-settings-title">
            <header className="repl-card-head">
              <h2 id="repl-settings-title" className="card-title">
                换人设置
              </h2>
            </header>
            <PeopleSection
              draft={draft}
              people={people}
              personAction={action === "person"}
              onAdjust={() => setAssigning(true)}
            />
            <GenerationPanel page={page} generation={generation} />
          </section>
        </div>
      )}
      {people.libraryOpen && !busy && (
        <LibraryDialog
          draft={draft}
          people={people}
          saving={action === "person"}
          loadingList={action === "library"}
          error={page.error}
        />
      )}
      {assigning && draft && (
        <AssignmentDialog
          shots={draft.shots}
          names={names}
          locked={people.locked}
          onChange={(shots) => page.editDraft({ shots }, { staleDepth: true })}
          onClose={() => setAssigning(false)}
        />
      )}
    </div>
  );
}
