import { Spinner } from "./Spinner.jsx";

// The page's confirmation dialog. While the confirmed action runs both buttons are disabled and a
// click on the overlay does nothing; otherwise a click on the overlay outside the card cancels.
export function ConfirmModal({ title, message, confirmLabel = "Delete", danger = true, busy = false, onConfirm, onCancel }) {
  const onOverlayClick = (event) => {
    if (event.target !== event.currentTarget || busy) return;
    onCancel?.();
  };
  return (
    <div class="modal-overlay" onClick={onOverlayClick}>
      <div class="modal-card" role="dialog" aria-modal="true" onClick={(event) => event.stopPropagation()}>
        <div>
          <h2 class="section-title">{title}</h2>
          <p>{message}</p>
        </div>
        <div class="modal-actions">
          <button type="button" class="btn" disabled={busy} onClick={() => onCancel?.()}>
            Cancel
          </button>
          <button
            type="button"
            class={danger ? "btn btn-danger" : "btn btn-primary"}
            disabled={busy}
            onClick={() => onConfirm?.()}
          >
            {busy && <Spinner />}
            {confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}
