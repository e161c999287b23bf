import "./features.css";

interface ToggleRowProps<T extends string> {
  label: string;
  options: readonly T[];
  value: T;
  onPick: (option: T) => void;
  labelOf?: (option: T) => string;
  disabled?: boolean;
  className?: string;
}

// A group of pressed-or-not buttons of which exactly one is pressed.
export function ToggleRow<T extends string>({
  label,
  options,
  value,
  onPick,
  labelOf,
  disabled,
  className,
}: ToggleRowProps<T>) {
  return (
    <div className={className ? `toggle-row ${className}` : "toggle-row"} role="group" aria-label={label}>
      {options.map((option) => (
        <button
          key={option}
          type="button"
          className={`toggle-btn${option === value ? " is-active" : ""}`}
          aria-pressed={option === value}
          disabled={disabled}
          onClick={() => onPick(option)}
        >
          {labelOf ? labelOf(option) : option}
        </button>
      ))}
    </div>
  );
}
