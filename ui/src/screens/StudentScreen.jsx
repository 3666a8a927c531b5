import { useEffect, useRef, useState } from "preact/hooks";
import { createSession, deleteSession, listSessions } from "../lib/commands.js";
import { ConfirmModal } from "../components/ConfirmModal.jsx";
import { ChevronLeftIcon, ChevronRightIcon, TrashIcon } from "../lib/icons.jsx";
import { Spinner } from "../components/Spinner.jsx";
import { StatusBadge } from "../components/StatusBadge.jsx";
import { errorText, initials } from "../components/text.js";

// One student with their sessions: start a new session, open one, delete one.
export function StudentScreen({ student, onBack, onSelectSession }) {
  const [sessionList, setSessionList] = useState([]);
  const [newTopic, setNewTopic] = useState("");
  const [creating, setCreating] = useState(false);
  const [errorLine, setErrorLine] = useState(null);
  const [pendingDelete, setPendingDelete] = useState(null);
  const [deleting, setDeleting] = useState(false);

  // The student whose list is wanted: a list that arrives for another student is dropped.
  const shownStudentId = useRef(student.id);
  shownStudentId.current = student.id;

  async function loadSessions() {
    const studentId = student.id;
    const list = await listSessions(studentId);
    if (studentId === shownStudentId.current) setSessionList(Array.isArray(list) ? list : []);
  }

  // Loads made when the screen is shown report nothing: on failure the list keeps what it held.
  useEffect(() => {
    loadSessions().catch(() => {});
  }, [student.id]);

  async function addSession(event) {
    event.preventDefault();
    if (newTopic.trim() === "") return;
    setCreating(true);
    setErrorLine(null);
    try {
      const record = await createSession(student.id, newTopic);
      setNewTopic("");
      onSelectSession(record);
    } catch (failure) {
      setErrorLine(errorText(failure));
    } finally {
      setCreating(false);
    }
  }

  async function confirmDeleteSession() {
    if (pendingDelete === null) return;
    setDeleting(true);
    setErrorLine(null);
    try {
      await deleteSession(student.id, pendingDelete.id);
      setPendingDelete(null);
      await loadSessions();
    } catch (failure) {
      setErrorLine(errorText(failure));
    } finally {
      setDeleting(false);
    }
  }

  const count = sessionList.length;
  return (
    <div class="stack">
      <button type="button" class="back-link" onClick={() => onBack()}>
        <ChevronLeftIcon size={16} />
        Students
      </button>
      <div style={{ display: "flex", alignItems: "center", gap: "0.9rem" }}>
        <span class="avatar avatar-lg">{initials(student.name)}</span>
        <div>
          <h1 class="page-title">{String(student.name ?? "")}</h1>
          <p class="muted text-sm">{`${count} session${count === 1 ? "" : "s"}`}</p>
        </div>
      </div>
      <div class="card">
        <form class="form-row form-row-compact" onSubmit={addSession}>
          <div class="field">
            <label for="session-topic">Start a new session</label>
            <input
              id="session-topic"
              type="text"
              placeholder="Session topic"
              value={newTopic}
              onInput={(event) => setNewTopic(event.currentTarget.value)}
            />
          </div>
          <button type="submit" class="btn btn-primary" disabled={creating}>
            {creating && <Spinner />}
            New session
          </button>
        </form>
        {errorLine !== null && (
          <div class="form-message form-message-error" style={{ marginTop: "0.75rem" }}>
            {errorLine}
          </div>
        )}
      </div>
      {count === 0 ? (
        <div class="empty-state">
          <div style={{ fontWeight: 600, color: "var(--text)" }}>No sessions yet</div>
          <div class="text-sm">Start one above to begin recording.</div>
        </div>
      ) : (
        <ul class="list">
          {sessionList.map((session) => (
            <li class="list-row" key={session.id}>
              <button type="button" class="list-row-click" onClick={() => onSelectSession(session)}>
                <span class="list-row-body">
                  <span class="list-row-title">{String(session.topic ?? "")}</span>
                </span>
                <StatusBadge status={session.status} />
                <ChevronRightIcon size={18} className="list-row-chevron" />
              </button>
              <button
                type="button"
                class="list-row-delete"
                aria-label={`Delete session ${session.topic}`}
                onClick={() => setPendingDelete(session)}
              >
                <TrashIcon size={16} />
              </button>
            </li>
          ))}
        </ul>
      )}
      {pendingDelete !== null && (
        <ConfirmModal
          title={`Delete session "${pendingDelete.topic}"?`}
          message="This permanently deletes its recording, transcript, and analysis. This cannot be undone."
          busy={deleting}
          onConfirm={confirmDeleteSession}
          onCancel={() => setPendingDelete(null)}
        />
      )}
    </div>
  );
}
