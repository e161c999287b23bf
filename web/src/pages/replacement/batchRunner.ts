import { ApiError, cancelledError, ERROR_CODES, failureMessage, getAuthSessionId, isCancelled } from "../../ipc";
import { assembleReplacementVideo, cacheReplacementSegment, submitReplacementVideo } from "../../ipc/commands";
import { without } from "../../replacement/draft";
import { waitForReplacementSave } from "../../replacement/saveChain";
import type { ProjectDraft, ReplacementBatch, ReplacementSegment, TaskRecord } from "../../replacement/types";
import { fetchProgress, isNotFound, isTransient, requestPath, taskEnded, taskPath } from "./cloudTasks";

export const MAX_RUNNING_SEGMENTS = 10;
export const SEGMENT_POLL_MS = 5000;
const SEGMENT_FAILED = "生成失败，请重试。";
const SEGMENT_UNFINISHED = "生成暂未完成，请重试。";
const ASSEMBLY_FAILED = "成片合并失败，请重试。";

export interface BatchHost {
  projectId: string;
  authSession: string;
  latest(): ProjectDraft | null;
  alive(): boolean;
  persist(draft: ProjectDraft): Promise<void>;
  renderDepth(draft: ProjectDraft): Promise<ProjectDraft>;
  price(seconds: number): number | null;
  reloadBalance(): void;
  showRunning(indexes: number[]): void;
  setAssemblyFailed(failed: boolean): void;
  showError(text: string): void;
  sleep(ms: number): Promise<void>;
}

type SegmentOutcome = "ended" | "quiet";

interface Queued {
  index: number;
  manual: boolean;
}

// One run of a long clip's batch: at most ten segments at once, each submitted, followed and
// cached on its own, the film assembled again whenever a segment ends. Every step re-reads the
// latest draft, so an edit that removes the batch stops the run at its next step.
export class BatchRun {
  private readonly queue: Queued[] = [];
  private readonly running = new Set<number>();
  private lastAssembly: string | null = null;
  private assembling: Promise<void> = Promise.resolve();
  private depth: Promise<ProjectDraft> | null = null;
  private wake: () => void = () => undefined;
  private ended = false;

  constructor(
    private readonly host: BatchHost,
    readonly batchId: string,
  ) {}

  private current(): { draft: ProjectDraft; batch: ReplacementBatch } {
    const draft = this.host.latest();
    if (getAuthSessionId() !== this.host.authSession || !draft?.batch || draft.batch.id !== this.batchId) {
      throw cancelledError();
    }
    return { draft, batch: draft.batch };
  }

  private async storeBatch(change: (batch: ReplacementBatch) => ReplacementBatch, dropDepth = false): Promise<void> {
    const { draft, batch } = this.current();
    const next = { ...draft, batch: change(batch) };
    await this.host.persist(dropDepth ? without(next, "depthVersion") : next);
  }

  private async storeSegment(
    index: number,
    change: (segment: ReplacementSegment) => ReplacementSegment,
    dropDepth = false,
  ) {
    await this.storeBatch(
      (batch) => ({
        ...batch,
        segments: batch.segments.map((segment, i) => (i === index ? change(segment) : segment)),
      }),
      dropDepth,
    );
    return this.current().batch.segments[index];
  }

  private show(): void {
    this.host.showRunning([...this.running, ...this.queue.map((item) => item.index)]);
  }

  // A retry pressed while the run goes on joins its queue, up to the moment the run has ended;
  // false once it has.
  enqueue(index: number): boolean {
    if (this.ended) return false;
    if (this.running.has(index) || this.queue.some((item) => item.index === index)) return true;
    this.queue.push({ index, manual: true });
    this.show();
    this.wake();
    return true;
  }

  async run(which?: number | null): Promise<void> {
    try {
      await this.runRounds(which);
    } finally {
      this.ended = true;
    }
  }

  // A retry pressed during the last assembly or while the pause is stored comes after the queue
  // was drained: the run goes another round for it instead of pausing with it unsent.
  private async runRounds(which?: number | null): Promise<void> {
    const { batch } = this.current();
    if (typeof which === "number") this.queue.push({ index: which, manual: true });
    else if (which === undefined) {
      batch.segments.forEach((segment, index) => {
        if (eligible(segment)) this.queue.push({ index, manual: false });
      });
    }
    do {
      this.host.setAssemblyFailed(false);
      if (this.current().batch.paused) await this.storeBatch((current) => ({ ...current, paused: false }));
      await this.drain();
      if (!this.host.alive()) return;
      try {
        await this.assemble();
      } catch (failure) {
        if (isCancelled(failure)) throw failure;
        this.host.setAssemblyFailed(true);
        this.host.showError(failureMessage(failure, ASSEMBLY_FAILED) ?? "");
      }
      if (this.queue.length === 0) await this.storeBatch((current) => ({ ...current, paused: true }));
    } while (this.queue.length > 0);
  }

  // Segments start only inside a drain, so none is left running after the run has moved on.
  private drain(): Promise<void> {
    return new Promise((resolve) => {
      const fill = () => {
        if (!this.host.alive()) this.queue.length = 0;
        while (this.running.size < MAX_RUNNING_SEGMENTS && this.queue.length > 0) {
          const item = this.queue.shift() as Queued;
          this.running.add(item.index);
          void this.runSegment(item.index, item.manual).then((outcome) => {
            this.running.delete(item.index);
            this.show();
            if (outcome === "ended") this.assemble().catch(() => undefined);
            if (this.host.alive()) this.host.reloadBalance();
            fill();
          });
        }
        this.show();
        if (this.running.size === 0 && this.queue.length === 0) {
          this.wake = () => undefined;
          resolve();
        }
      };
      this.wake = fill;
      fill();
    });
  }

  private async runSegment(index: number, manual: boolean): Promise<SegmentOutcome> {
    try {
      let segment = this.current().batch.segments[index];
      if (!segment?.request) return "quiet";
      if (manual) segment = await this.storeSegment(index, (s) => ({ ...s, error: null }));
      if (!segment.task) {
        const found = await this.lookUp(segment.request as NonNullable<ReplacementSegment["request"]>);
        if (found) segment = await this.storeSegment(index, (s) => ({ ...s, task: found }));
      }
      if (manual && segment.task && (segment.task.status === "failed" || segment.cachedTask === segment.task.id)) {
        segment = await this.storeSegment(index, (s) => this.renewedRequest(s));
      }
      if (!segment.task) segment = await this.submit(index, manual);
      const task = await this.follow(index, segment.task as TaskRecord);
      if (task.status === "failed") throw new ApiError(0, task.error || SEGMENT_FAILED);
      await cacheReplacementSegment(this.host.projectId, this.batchId, index);
      await this.storeSegment(index, (s) => ({ ...s, cachedTask: task.id, error: null }));
      return "ended";
    } catch (failure) {
      if (isCancelled(failure)) return "quiet";
      try {
        const outdated = failure instanceof ApiError && failure.code === ERROR_CODES.replacement_preview_outdated;
        const text = failure instanceof Error && failure.message ? failure.message : SEGMENT_UNFINISHED;
        await this.storeSegment(index, (s) => ({ ...s, error: text, cachedTask: null }), outdated);
        return "ended";
      } catch {
        return "quiet";
      }
    }
  }

  private async lookUp(request: { id: string }): Promise<TaskRecord | null> {
    try {
      const found = await fetchProgress(requestPath(request.id));
      this.current();
      return found;
    } catch (failure) {
      if (isNotFound(failure)) return null;
      throw failure;
    }
  }

  private renewedRequest(segment: ReplacementSegment): ReplacementSegment {
    const request = segment.request as NonNullable<ReplacementSegment["request"]>;
    const price = this.host.price(request.duration) ?? request.price;
    return { ...segment, request: { ...request, id: crypto.randomUUID(), price }, task: null };
  }

  // All segments of a run wait for the one depth render they share.
  private async ensureDepth(): Promise<void> {
    if (this.current().draft.depthVersion) return;
    this.depth ??= this.host.renderDepth(this.current().draft);
    await this.depth;
  }

  private async submit(index: number, manual: boolean): Promise<ReplacementSegment> {
    await this.ensureDepth();
    let segment = this.current().batch.segments[index];
    const request = segment.request as NonNullable<ReplacementSegment["request"]>;
    const price = this.host.price(request.duration);
    if (manual && price !== null && price !== request.price) {
      segment = await this.storeSegment(index, (s) => ({ ...s, request: { ...request, price } }));
    }
    const terms = segment.request as NonNullable<ReplacementSegment["request"]>;
    const task = await submitReplacementVideo(this.host.projectId, {
      requestId: terms.id,
      duration: terms.duration,
      expectedPrice: terms.price,
    });
    this.current();
    return this.storeSegment(index, (s) => ({ ...s, task }));
  }

  private async follow(index: number, started: TaskRecord): Promise<TaskRecord> {
    let task = started;
    let failures = 0;
    while (!taskEnded(task)) {
      await this.host.sleep(SEGMENT_POLL_MS * (1 + failures));
      // A closed page leaves the batch running in the draft; the next visit follows it again.
      if (!this.host.alive()) throw cancelledError();
      this.current();
      try {
        const answer = await fetchProgress(taskPath(task.id));
        failures = 0;
        if (answer.status !== task.status) {
          await this.storeSegment(index, (s) => ({ ...s, task: answer }));
        } else this.current();
        task = answer;
      } catch (failure) {
        if (!isTransient(failure)) throw failure;
        failures += 1;
        if (failures >= 3) throw failure;
      }
    }
    return task;
  }

  // Assemblies run one after another; the core must see the cached segments before it joins them.
  assemble(): Promise<void> {
    const next = this.assembling.catch(() => undefined).then(() => this.assembleOnce());
    this.assembling = next;
    return next;
  }

  private async assembleOnce(): Promise<void> {
    const { batch } = this.current();
    const tasks = batch.segments.map((segment) => segment.cachedTask ?? null);
    const key = tasks.join(",");
    if (key === this.lastAssembly) return;
    if (tasks.every((task) => task === null)) {
      const { draft } = this.current();
      if (draft.task?.resultFrames !== undefined) await this.host.persist(without(draft, "task"));
      this.lastAssembly = key;
      return;
    }
    await waitForReplacementSave(this.host.projectId)?.catch(() => undefined);
    const resultId = crypto.randomUUID();
    const frames = await assembleReplacementVideo(this.host.projectId, this.batchId, resultId, tasks);
    const { draft } = this.current();
    await this.host.persist({
      ...draft,
      task: { id: resultId, status: "completed", localResult: true, resultFrames: frames },
    });
    this.lastAssembly = key;
  }
}

// Segments a run takes up by itself: requested, not failed, and not already cached.
export function eligible(segment: ReplacementSegment): boolean {
  if (!segment.request || segment.error || segment.task?.status === "failed") return false;
  return !(segment.task && segment.cachedTask === segment.task.id);
}
