import { ChevronDownIcon } from "./icons";

interface PickerTriggerProps {
  id?: string;
  label: string;
  value: string;
  open: boolean;
  disabled?: boolean;
  invalid?: boolean;
  onOpen: () => void;
}

export function PickerTrigger({ id, label, value, open, disabled, invalid, onOpen }: PickerTriggerProps) {
  return (
    <button
      id={id}
      type="button"
      className={`picker-trigger${invalid ? " is-invalid" : ""}`}
      aria-label={`${label}，${value}`}
      aria-haspopup="dialog"
      aria-expanded={open}
      disabled={disabled}
      onClick={onOpen}
    >
      <span className="picker-trigger-value">{value}</span>
      <ChevronDownIcon className={`picker-trigger-chevron${open ? " is-open" : ""}`} />
    </button>
  );
}
