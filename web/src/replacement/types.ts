// The replacement project's draft as the core stores it, in its JSON form.
export type Box = [number, number, number, number];

export interface ImportedClip {
  id: string;
  name: string;
  frames: number;
  width: number;
  height: number;
  cuts: number[];
}

export interface Mark {
  frame: number;
  box: Box;
  track?: number | null;
  person?: number;
  automatic?: boolean | null;
}

export interface Shot {
  end: number;
  marks: Mark[];
}

export interface ReplacementPerson {
  id: string | null;
  name: string;
  characterId: string | null;
}

export interface Submission {
  id: string;
  duration: number;
  price: number;
  matchSourceDuration?: boolean;
}

// Cloud task records are kept as received; the core keeps the keys it knows.
export interface TaskRecord {
  id: string;
  status: string;
  error?: string | null;
  matchSourceDuration?: boolean;
  localResult?: boolean;
  resultFrames?: number;
}

export interface ReplacementSegment {
  start: number;
  end: number;
  request: Submission | null;
  task: TaskRecord | null;
  cachedTask: string | null;
  error: string | null;
}

export interface ReplacementBatch {
  id: string;
  segments: ReplacementSegment[];
  paused?: boolean;
}

export interface ProjectDraft {
  clip: ImportedClip;
  shots: Shot[];
  people: ReplacementPerson[];
  depthVersion?: string | null;
  duration: number;
  submission?: Submission | null;
  task?: TaskRecord | null;
  batch?: ReplacementBatch;
}

export interface Progress {
  stage: string;
  frames: number;
  total: number;
}
