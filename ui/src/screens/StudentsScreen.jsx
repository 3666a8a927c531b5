import { useEffect, useState } from "preact/hooks";
import { createStudent, deleteStudent, listStudents } from "../lib/commands.js";
import { ConfirmModal } from "../components/ConfirmModal.jsx";
import { ChevronRightIcon, TrashIcon } from "../lib/icons.jsx";
import { Spinner } from "../components/Spinner.jsx";
import { errorText, initials } from "../components/text.js";

// The list of the tutor's students: open one, add one, delete one.
export function StudentsScreen({ onSelectStudent }) {
  const [studentList, setStudentList] = useState([]);
  const [newName, setNewName] = useState("");
  const [adding, setAdding] = useState(false);
  const [errorLine, setErrorLine] = useState(null);
  const [pendingDelete, setPendingDelete] = useState(null);
  const [deleting, setDeleting] = useState(false);

  async function loadStudents() {
    const list = await listStudents();
    setStudentList(Array.isArray(list) ? list : []);
  }

  // The first load reports nothing: on failure the empty state shows.
  useEffect(() => {
    loadStudents().catch(() => {});
  }, []);

  async function addStudent(event) {
    event.preventDefault();
    if (newName.trim() === "") return;
    setAdding(true);
    setErrorLine(null);
    try {
      const record = await createStudent(newName);
      setNewName("");
      onSelectStudent(record);
    } catch (failure) {
      setErrorLine(errorText(failure));
    } finally {
      setAdding(false);
    }
  }

  async function confirmDeleteStudent() {
    if (pendingDelete === null) return;
    setDeleting(true);
    setErrorLine(null);
    try {
      await deleteStudent(pendingDelete.id);
      setPendingDelete(null);
      await loadStudents();
    } catch (failure) {
      setErrorLine(errorText(failure));
    } finally {
      setDeleting(false);
    }
  }

  return (
    <div class="stack">
      <div>
        <h1 class="page-title">Students</h1>
        <p class="muted text-sm" style={{ marginTop: "0.25rem" }}>
          Pick a student to view their sessions, or add a new one.
        </p>
      </div>
      <div class="card">
        <form class="form-row form-row-compact" onSubmit={addStudent}>
          <div class="field">
            <label for="student-name">Add a student</label>
            <input
              id="student-name"
              type="text"
              placeholder="Student name"
              value={newName}
              onInput={(event) => setNewName(event.currentTarget.value)}
            />
          </div>
          <button type="submit" class="btn btn-primary" disabled={adding}>
            {adding && <Spinner />}
            Add
          </button>
        </form>
        {errorLine !== null && (
          <div class="form-message form-message-error" style={{ marginTop: "0.75rem" }}>
            {errorLine}
          </div>
        )}
      </div>
      {studentList.length === 0 ? (
        <div class="empty-state">
          <div style={{ fontWeight: 600, color: "var(--text)" }}>No students yet</div>
          <div class="text-sm">Add your first student above to get started.</div>
        </div>
      ) : (
        <ul class="list">
          {studentList.map((student) => (
            <li class="list-row" key={student.id}>
              <button type="button" class="list-row-click" onClick={() => onSelectStudent(student)}>
                <span class="avatar">{initials(student.name)}</span>
                <span class="list-row-body">
                  <span class="list-row-title">{String(student.name ?? "")}</span>
                </span>
                <ChevronRightIcon size={18} className="list-row-chevron" />
              </button>
              <button
                type="button"
                class="list-row-delete"
                aria-label={`Delete ${student.name}`}
                onClick={() => setPendingDelete(student)}
              >
                <TrashIcon size={16} />
              </button>
            </li>
          ))}
        </ul>
      )}
      {pendingDelete !== null && (
        <ConfirmModal
          title={`Delete ${pendingDelete.name}?`}
          message="This permanently deletes all their sessions, recordings, transcripts, and analyses. This cannot be undone."
          busy={deleting}
          onConfirm={confirmDeleteStudent}
          onCancel={() => setPendingDelete(null)}
        />
      )}
    </div>
  );
}
