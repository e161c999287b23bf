import { useEffect, useRef, useState } from "react";
import { CheckIcon, UsersIcon } from "../../../features/icons";
import { assetUrl } from "../../../ipc";
import { ChevronDownIcon } from "../../../shell/icons";
import { isProduct, isVoiced, type CharacterOption } from "./characterOptions";

interface CharacterMultiSelectProps {
  label: string;
  options: readonly CharacterOption[];
  chosenIds: readonly string[];
  chosenNames: readonly string[];
  onToggle: (id: string) => void;
  withProducts?: boolean;
  // Why an option may not be added; given only where the act limits apply.
  reasons?: ReadonlyMap<string, string>;
  disabled?: boolean;
}

function Avatar({ option }: { option: CharacterOption }) {
  const url = assetUrl(option.primary_image_storage_key);
  if (url) return <img className="character-avatar" src={url} alt="" />;
  return (
    <span className="character-avatar is-letter" aria-hidden="true">
      {Array.from(option.name)[0] ?? "?"}
    </span>
  );
}

export function CharacterMultiSelect({
  label,
  options,
  chosenIds,
  chosenNames,
  onToggle,
  withProducts = false,
  reasons,
  disabled,
}: CharacterMultiSelectProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const placeholder = withProducts ? "选择人物或产品…" : "选择角色…";
  const sections = withProducts
    ? [
        { title: "人物", entries: options.filter((option) => !isProduct(option)) },
        { title: "产品", entries: options.filter(isProduct) },
      ].filter((section) => section.entries.length > 0)
    : [{ title: "", entries: [...options] }];

  const entry = (option: CharacterOption) => {
    const chosen = chosenIds.includes(option.id);
    const reason = chosen ? undefined : reasons?.get(option.id);
    return (
      <li key={option.id}>
        <button
          type="button"
          className={`character-entry${chosen ? " is-chosen" : ""}${reason ? " is-refused" : ""}`}
          aria-pressed={chosen}
          disabled={Boolean(reason)}
          title={reason}
          onClick={() => onToggle(option.id)}
        >
          <Avatar option={option} />
          <span className="character-entry-name">{option.name}</span>
          {reasons && isVoiced(option) && <span className="chip">已绑定音色</span>}
          {chosen && <CheckIcon className="character-entry-check" />}
        </button>
      </li>
    );
  };

  return (
    <div className="character-select" ref={root}>
      <button
        type="button"
        className="picker-trigger character-select-trigger"
        aria-label={`${label}，${chosenNames.length ? chosenNames.join("、") : placeholder}`}
        aria-expanded={open}
        disabled={disabled}
        onClick={() => setOpen((shown) => !shown)}
      >
        <UsersIcon className="character-select-icon" />
        <span className={`picker-trigger-value${chosenNames.length ? "" : " is-placeholder"}`}>
          {chosenNames.length ? chosenNames.join("、") : placeholder}
        </span>
        <ChevronDownIcon className={`picker-trigger-chevron${open ? " is-open" : ""}`} />
      </button>
      {open && (
        <div className="character-menu">
          {options.length === 0 ? (
            <p className="character-menu-empty">
              {withProducts ? "角色库为空，请先创建人物或产品" : "角色库为空，请先创建角色"}
            </p>
          ) : (
            sections.map((section) => (
              <div key={section.title} className="character-menu-section">
                {section.title && <p className="character-menu-title">{section.title}</p>}
                <ul className="character-menu-list">{section.entries.map(entry)}</ul>
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
