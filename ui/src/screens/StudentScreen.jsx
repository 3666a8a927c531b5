import { useEffect, useRef, useState } from "preact/hooks";
import { createSession, deleteSession, listSessions } from "../lib/commands.js";
import { ConfirmModal } from "../components/ConfirmModal.jsx";
import { ChevronLeftIcon } from "../lib/icons.jsx";
import {
  AddRecordForm,
  EmptyList,
  RecordRow,
  runListAction,
  useFocusAfterDeletion,
} from "../components/RecordList.jsx";
import { StatusBadge } from "../components/StatusBadge.jsx";
import { onePress } from "../components/onePress.js";
import { initials } from "../components/text.js";

// One student with their sessions: start a new session, open one, delete one. The list is read
// again whenever `listRevision` changes (the root's sign that a session was stored meanwhile).
export function StudentScreen({ student, listRevision, onBack, onSelectSession }) {
  const [sessionList, setSessionList] = useState([]);
  const [newTopic, setNewTopic] = useState("");
  const [creating, setCreating] = useState(false);
  const [errorLine, setErrorLine] = useState(null);
  const [pendingDelete, setPendingDelete] = useState(null);
  const [deleting, setDeleting] = useState(false);
  const focus = useFocusAfterDeletion(sessionList);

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
  }, [student.id, listRevision]);

  async function addSession(event) {
    event.preventDefault();
    if (newTopic.trim() === "") return;
    await runListAction(setCreating, setErrorLine, async () => {
      const record = await createSession(student.id, newTopic);
      setNewTopic("");
      onSelectSession(record);
    });
  }

  async function confirmDeleteSession() {
    if (pendingDelete === null) return;
    await runListAction(setDeleting, setErrorLine, async () => {
      await deleteSession(student.id, pendingDelete.id);
      const row = sessionList.findIndex((record) => record.id === pendingDelete.id);
      setPendingDelete(null);
      await focus.reloadAfterDeletion(row, loadSessions);
    });
  }

  const count = sessionList.length;
  return (
    <div class="stack">
      <button type="button" class="back-link" onClick={onePress(() => onBack())}>
        <ChevronLeftIcon size={16} />
        <span class="back-link-label">Students</span>
      </button>
      <div style={{ display: "flex", alignItems: "center", gap: "0.9rem" }}>
        <span class="avatar avatar-lg">{initials(student.name)}</span>
        <div>
          <h1 class="page-title" tabIndex={-1} ref={focus.headingRef}>{String(student.name ?? "")}</h1>
          <p class="muted text-sm">{`${count} session${count === 1 ? "" : "s"}`}</p>
        </div>
      </div>
      <AddRecordForm
        fieldId="session-topic"
        label="Start a new session"
        placeholder="Session topic"
        value={newTopic}
        onValue={setNewTopic}
        busy={creating}
        submitLabel="New session"
        errorLine={errorLine}
        onSubmit={addSession}
      />
      {count === 0 ? (
        <EmptyList title="No sessions yet" hint="Start one above to begin recording." />
      ) : (
        <ul class="list" ref={focus.listRef}>
          {sessionList.map((session) => (
            <RecordRow
              key={session.id}
              onOpen={() => onSelectSession(session)}
              deleteLabel={`Delete session ${session.topic}`}
              onDelete={() => setPendingDelete(session)}
            >
              <span class="list-row-body">
                <span class="list-row-title">{String(session.topic ?? "")}</span>
              </span>
              <StatusBadge status={session.status} />
            </RecordRow>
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
