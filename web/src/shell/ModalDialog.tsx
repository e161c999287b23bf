import { useEffect, useId, useRef, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

// The dialogs open now, the last on top: only the top one takes keys and keeps the focus.
const openDialogs: HTMLElement[] = [];

function focusables(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !element.closest("[hidden]"));
}

interface ModalDialogProps {
  // Given the id its heading must carry, so that the dialog is named by what it shows.
  title: (titleId: string) => ReactNode;
  // The layer under the panel that takes the clicks beside it.
  layerClassName?: string;
  className: string;
  role?: "dialog" | "alertdialog";
  // Escape and, unless closeBeside is false, a click beside the panel call this.
  onClose?: () => void;
  closeBeside?: boolean;
  // The element that takes the focus when the dialog opens; else its first focusable one.
  initialFocus?: RefObject<HTMLElement>;
  // Keys the dialog handles beyond Escape and Tab; true when the key was used.
  onKey?: (event: KeyboardEvent) => boolean;
  children: ReactNode;
}

// A modal dialog: it takes the focus when it opens, keeps Tab inside itself, and gives the focus
// back to where it was when it closes.
export function ModalDialog({
  title,
  layerClassName,
  className,
  role = "dialog",
  onClose,
  closeBeside = true,
  initialFocus,
  onKey,
  children,
}: ModalDialogProps) {
  const titleId = useId();
  const panel = useRef<HTMLDivElement>(null);
  const pressedBeside = useRef(false);
  const latest = useRef({ onClose, onKey });
  latest.current = { onClose, onKey };

  useEffect(() => {
    const element = panel.current;
    if (!element) return undefined;
    const returnTo = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    openDialogs.push(element);
    (initialFocus?.current ?? focusables(element)[0] ?? element).focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (openDialogs[openDialogs.length - 1] !== element || event.defaultPrevented) return;
      if (event.key === "Escape") {
        event.preventDefault();
        latest.current.onClose?.();
      } else if (event.key === "Tab") {
        const inside = focusables(element);
        const first = inside[0];
        const last = inside[inside.length - 1];
        const at = document.activeElement;
        if (!first) {
          event.preventDefault();
          element.focus();
        } else if (event.shiftKey && (at === first || !element.contains(at))) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && (at === last || !element.contains(at))) {
          event.preventDefault();
          first.focus();
        }
      } else if (latest.current.onKey?.(event)) {
        event.preventDefault();
      }
    };
    // A focus that leaves the top dialog (a button under the pointer went away) is brought back.
    const onFocusIn = (event: FocusEvent) => {
      if (openDialogs[openDialogs.length - 1] !== element) return;
      if (event.target instanceof Node && !element.contains(event.target)) element.focus();
    };
    window.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      window.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("focusin", onFocusIn);
      openDialogs.splice(openDialogs.indexOf(element), 1);
      if (returnTo?.isConnected) returnTo.focus();
    };
    // The focus is placed once, when the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return createPortal(
    <div
      className={layerClassName}
      role="presentation"
      // Only a click that begins and ends beside the panel closes: not a drag from or onto it.
      onMouseDown={(event) => {
        pressedBeside.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        if (closeBeside && pressedBeside.current && event.target === event.currentTarget) onClose?.();
        pressedBeside.current = false;
      }}
    >
      <div ref={panel} className={className} role={role} aria-modal="true" aria-labelledby={titleId} tabIndex={-1}>
        {title(titleId)}
        {children}
      </div>
    </div>,
    document.body,
  );
}
