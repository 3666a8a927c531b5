import { useLayoutEffect, useRef } from "preact/hooks";
import { ChevronRightIcon, TrashIcon } from "../lib/icons.jsx";
import { onePress } from "./onePress.js";
import { Spinner } from "./Spinner.jsx";
import { errorText } from "./text.js";

// The pieces the students list and a student's sessions list share.

// Runs one action of a list screen: busy while it runs, the error line cleared at the start and
// set to the failure's text when it fails.
export async function runListAction(setBusy, setErrorLine, action) {
  setBusy(true);
  setErrorLine(null);
  try {
    await action();
  } catch (failure) {
    setErrorLine(errorText(failure));
  } finally {
    setBusy(false);
  }
}

// Where the keyboard focus goes once a deleted record's row is gone from the list. The focus was
// on the row's trash button (the dialog gives it back there), which the reloaded list no longer
// holds: it goes to the row that took its place, the one before it when it was the last, or the
// screen's heading when the list is empty, rather than to the document's body. A focus that is
// still somewhere on the page stays there. `list` is the screen's list state; the screen puts
// `headingRef` on its heading and `listRef` on its list.
export function useFocusAfterDeletion(list) {
  const headingRef = useRef(null);
  const listRef = useRef(null);
  const wanted = useRef(null);

  useLayoutEffect(() => {
    const index = wanted.current;
    if (index === null) return;
    wanted.current = null;
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused.isConnected) return;
    const rows = listRef.current ? [...listRef.current.querySelectorAll(".list-row-click")] : [];
    const target = rows.length > 0 ? rows[Math.min(index, rows.length - 1)] : headingRef.current;
    target?.focus();
  }, [list]);

  // Runs the reload after the deletion of the row at `index`; the focus moves once its list shows.
  async function reloadAfterDeletion(index, reload) {
    wanted.current = Math.max(index, 0);
    try {
      await reload();
    } catch (failure) {
      wanted.current = null;
      throw failure;
    }
  }

  return { headingRef, listRef, reloadAfterDeletion };
}

// The card that adds a record: one text field and its submit button (a spinner while busy), with
// the screen's error line below.
export function AddRecordForm({ fieldId, label, placeholder, value, onValue, busy, submitLabel, errorLine, onSubmit }) {
  return (
    <div class="card">
      <form class="form-row form-row-compact" onSubmit={onSubmit}>
        <div class="field">
          <label for={fieldId}>{label}</label>
          <input
            id={fieldId}
            type="text"
            placeholder={placeholder}
            value={value}
            onInput={(event) => onValue(event.currentTarget.value)}
          />
        </div>
        <button type="submit" class="btn btn-primary" disabled={busy} onClick={onePress()}>
          {busy && <Spinner />}
          {submitLabel}
        </button>
      </form>
      {errorLine !== null && (
        <div class="form-message form-message-error" style={{ marginTop: "0.75rem" }}>
          {errorLine}
        </div>
      )}
    </div>
  );
}

export function EmptyList({ title, hint }) {
  return (
    <div class="empty-state">
      <div style={{ fontWeight: 600, color: "var(--text)" }}>{title}</div>
      <div class="text-sm">{hint}</div>
    </div>
  );
}

// One row: the whole row opens the record (its content, then a chevron), and a trash button
// beside it asks to delete it.
export function RecordRow({ onOpen, deleteLabel, onDelete, children }) {
  return (
    <li class="list-row">
      <button type="button" class="list-row-click" onClick={onePress(onOpen)}>
        {children}
        <ChevronRightIcon size={18} className="list-row-chevron" />
      </button>
      <button type="button" class="list-row-delete" aria-label={deleteLabel} onClick={onePress(onDelete)}>
        <TrashIcon size={16} />
      </button>
    </li>
  );
}
