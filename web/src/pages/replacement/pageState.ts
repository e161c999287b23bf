import type { CharacterOut } from "../../ipc/commands";
import type { ProjectDraft, Progress } from "../../replacement/types";

export type ActionName = "import" | "prepare" | "person" | "library" | "batch" | "submit" | "save" | "price";
export type View = "source" | "depth" | "result";

// Everything the replacement page shows; the hooks around it only run the work and send events.
export interface PageState {
  name: string | null;
  sourceAvailable: boolean;
  draft: ProjectDraft | null;
  loading: boolean;
  // Counts the loads asked for, so asking again runs the loading effect again.
  loads: number;
  // The draft a load has just opened with its clip at hand: a batch it left running goes on.
  opened: ProjectDraft | null;
  action: ActionName | "";
  error: string;
  unsaved: boolean;
  progress: Progress | null;
  view: View | null;
  pollMessage: string;
  pollRetries: number;
  runningSegments: number[];
  assemblyFailed: boolean;
  exporting: boolean;
  library: LibraryDialog;
}

export interface LibraryDialog {
  open: boolean;
  characters: CharacterOut[];
  failed: boolean;
  selection: string[];
}

export type PageEvent =
  | { type: "loadStarted" }
  | { type: "loaded"; name: string; sourceAvailable: boolean; draft: ProjectDraft | null }
  | { type: "loadFailed"; error: string }
  | { type: "loadEnded" }
  | { type: "loadAgain" }
  | { type: "draftShown"; draft: ProjectDraft }
  | { type: "draftSaved"; draft: ProjectDraft }
  | { type: "draftNotSaved"; draft: ProjectDraft }
  | { type: "actionStarted"; action: ActionName }
  | { type: "actionEnded" }
  | { type: "errorShown"; error: string }
  | { type: "videoImported" }
  | { type: "progressShown"; progress: Progress | null }
  | { type: "viewShown"; view: View }
  | { type: "pollMessageShown"; text: string }
  | { type: "pollRetried" }
  | { type: "segmentsRunning"; indexes: number[] }
  | { type: "assemblyFailed"; failed: boolean }
  | { type: "exportStarted" }
  | { type: "exportEnded" }
  | { type: "libraryOpened" }
  | { type: "libraryListed"; characters: CharacterOut[] }
  | { type: "libraryFailed" }
  | { type: "libraryClosed" }
  | { type: "libraryToggled"; characterId: string };

const closedLibrary: LibraryDialog = { open: false, characters: [], failed: false, selection: [] };

export const initialPageState: PageState = {
  name: null,
  sourceAvailable: true,
  draft: null,
  loading: true,
  loads: 0,
  opened: null,
  action: "",
  error: "",
  unsaved: false,
  progress: null,
  view: null,
  pollMessage: "",
  pollRetries: 0,
  runningSegments: [],
  assemblyFailed: false,
  exporting: false,
  library: closedLibrary,
};

export function reduce(state: PageState, event: PageEvent): PageState {
  switch (event.type) {
    case "loadStarted":
      return { ...state, loading: true };
    case "loaded":
      return {
        ...state,
        draft: event.draft,
        name: event.name,
        sourceAvailable: event.sourceAvailable,
        opened: event.draft && event.sourceAvailable ? event.draft : null,
      };
    case "loadFailed":
      return { ...state, error: event.error };
    case "loadEnded":
      return { ...state, loading: false };
    case "loadAgain":
      return { ...state, error: "", loads: state.loads + 1 };
    case "draftShown":
      return { ...state, draft: event.draft };
    // A save that ends after a newer draft was shown says nothing about the newer one.
    case "draftSaved":
      return state.draft === event.draft ? { ...state, unsaved: false } : state;
    case "draftNotSaved":
      return state.draft === event.draft ? { ...state, unsaved: true } : state;
    case "actionStarted":
      return { ...state, action: event.action, error: "" };
    case "actionEnded":
      return { ...state, action: "" };
    case "errorShown":
      return { ...state, error: event.error };
    case "videoImported":
      return { ...state, sourceAvailable: true, pollMessage: "", view: "source" };
    case "progressShown":
      return { ...state, progress: event.progress };
    case "viewShown":
      return { ...state, view: event.view };
    case "pollMessageShown":
      return { ...state, pollMessage: event.text };
    case "pollRetried":
      return { ...state, pollRetries: state.pollRetries + 1 };
    case "segmentsRunning":
      return { ...state, runningSegments: event.indexes };
    case "assemblyFailed":
      return { ...state, assemblyFailed: event.failed };
    case "exportStarted":
      return { ...state, exporting: true };
    case "exportEnded":
      return { ...state, exporting: false };
    case "libraryOpened":
      return { ...state, library: { ...state.library, open: true, failed: false, selection: [] } };
    case "libraryListed":
      return { ...state, library: { ...state.library, characters: event.characters } };
    case "libraryFailed":
      return { ...state, library: { ...state.library, failed: true } };
    // The characters listed stay for the next opening; the dialog's error goes with it.
    case "libraryClosed":
      return { ...state, error: "", library: { ...state.library, open: false, selection: [] } };
    case "libraryToggled": {
      const chosen = state.library.selection;
      const selection = chosen.includes(event.characterId)
        ? chosen.filter((id) => id !== event.characterId)
        : [...chosen, event.characterId];
      return { ...state, library: { ...state.library, selection } };
    }
  }
}
