import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { onePress } from "./onePress.js";
import { Spinner } from "./Spinner.jsx";

// Makes everything in the document beside the dialog's overlay inert (no focus, no key, no click),
// one sibling at a time from the overlay up to the body. Returns the undo, which lifts only what
// this call set.
function makeBackgroundInert(overlay) {
  const made = [];
  for (let node = overlay; node && node.parentElement && node !== document.body; node = node.parentElement) {
    for (const sibling of node.parentElement.children) {
      if (sibling === node || sibling.hasAttribute("inert")) continue;
      sibling.setAttribute("inert", "");
      made.push(sibling);
    }
  }
  return () => {
    for (const element of made) element.removeAttribute("inert");
  };
}

const enabledButtons = (card) => [...card.querySelectorAll("button")].filter((button) => !button.disabled);

// The page's confirmation dialog. While the confirmed action runs both buttons are disabled and a
// click on the overlay does nothing; otherwise a click on the overlay outside the card cancels.
// While it is open it holds the keyboard: the focus starts on Cancel, Tab and Shift+Tab go round
// its buttons, and the page behind it is inert; when it closes, the focus goes back to where it
// was (the trash button that opened it). No key closes it.
export function ConfirmModal({ title, message, confirmLabel = "Delete", danger = true, busy = false, onConfirm, onCancel }) {
  const overlayRef = useRef(null);
  const cardRef = useRef(null);
  const cancelRef = useRef(null);

  useLayoutEffect(() => {
    const opener = document.activeElement;
    const undoInert = makeBackgroundInert(overlayRef.current);
    return () => {
      undoInert();
      if (opener && opener !== document.body && opener.isConnected) opener.focus();
    };
  }, []);

  // The focus stays in the dialog: on Cancel when it opens and when its buttons are enabled again
  // after a failed action, and on the card itself while the buttons are disabled.
  useEffect(() => {
    const card = cardRef.current;
    if (busy) {
      if (!card.contains(document.activeElement) || document.activeElement.disabled) card.focus();
    } else if (!enabledButtons(card).includes(document.activeElement)) {
      cancelRef.current.focus();
    }
  }, [busy]);

  const onKeyDown = (event) => {
    if (event.key !== "Tab") return;
    event.preventDefault();
    const buttons = enabledButtons(cardRef.current);
    if (buttons.length === 0) return;
    const at = buttons.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? buttons.length - 1 : at - 1) : (at + 1) % buttons.length;
    buttons[next].focus();
  };

  const onOverlayClick = onePress((event) => {
    if (event.target !== event.currentTarget || busy) return;
    onCancel?.();
  });
  return (
    <div class="modal-overlay" ref={overlayRef} onClick={onOverlayClick} onKeyDown={onKeyDown}>
      <div
        class="modal-card"
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        ref={cardRef}
        onClick={(event) => event.stopPropagation()}
      >
        <div>
          <h2 class="section-title">{title}</h2>
          <p>{message}</p>
        </div>
        <div class="modal-actions">
          <button type="button" class="btn" ref={cancelRef} disabled={busy} onClick={onePress(() => onCancel?.())}>
            Cancel
          </button>
          <button
            type="button"
            class={danger ? "btn btn-danger" : "btn btn-primary"}
            disabled={busy}
            onClick={onePress(() => onConfirm?.())}
          >
            {busy && <Spinner />}
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
