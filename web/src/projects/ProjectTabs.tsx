import { PROJECT_TABS, tabTexts, type ProjectTab } from "./projectTypes";

export function ProjectTabs({ tab, onPick }: { tab: ProjectTab; onPick: (tab: ProjectTab) => void }) {
  return (
    <div className="tabs project-tabs" role="tablist" aria-label="项目分类">
      {PROJECT_TABS.map((key) => (
        <button
          key={key}
          type="button"
          role="tab"
          aria-selected={tab === key}
          className={`tab project-tab${tab === key ? " is-current" : ""}`}
          onClick={() => onPick(key)}
        >
          {tabTexts(key).name}
        </button>
      ))}
    </div>
  );
}
