import { useEffect, useState } from "preact/hooks";
import { createStudent, deleteStudent, listStudents } from "../lib/commands.js";
import { ConfirmModal } from "../components/ConfirmModal.jsx";
import {
  AddRecordForm,
  EmptyList,
  RecordRow,
  runListAction,
  useFocusAfterDeletion,
} from "../components/RecordList.jsx";
import { initials } from "../components/text.js";

// The list of the tutor's students: open one, add one, delete one.
export function StudentsScreen({ onSelectStudent }) {
  const [studentList, setStudentList] = useState([]);
  const [newName, setNewName] = useState("");
  const [adding, setAdding] = useState(false);
  const [errorLine, setErrorLine] = useState(null);
  const [pendingDelete, setPendingDelete] = useState(null);
  const [deleting, setDeleting] = useState(false);
  const focus = useFocusAfterDeletion(studentList);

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
    await runListAction(setAdding, setErrorLine, async () => {
      const record = await createStudent(newName);
      setNewName("");
      onSelectStudent(record);
    });
  }

  async function confirmDeleteStudent() {
    if (pendingDelete === null) return;
    await runListAction(setDeleting, setErrorLine, async () => {
      await deleteStudent(pendingDelete.id);
      const row = studentList.findIndex((record) => record.id === pendingDelete.id);
      setPendingDelete(null);
      await focus.reloadAfterDeletion(row, loadStudents);
    });
  }

  return (
    <div class="stack">
      <div>
        <h1 class="page-title" tabIndex={-1} ref={focus.headingRef}>Students</h1>
        <p class="muted text-sm" style={{ marginTop: "0.25rem" }}>
          Pick a student to view their sessions, or add a new one.
        </p>
      </div>
      <AddRecordForm
        fieldId="student-name"
        label="Add a student"
        placeholder="Student name"
        value={newName}
        onValue={setNewName}
        busy={adding}
        submitLabel="Add"
        errorLine={errorLine}
        onSubmit={addStudent}
      />
      {studentList.length === 0 ? (
        <EmptyList title="No students yet" hint="Add your first student above to get started." />
      ) : (
        <ul class="list" ref={focus.listRef}>
          {studentList.map((student) => (
            <RecordRow
              key={student.id}
              onOpen={() => onSelectStudent(student)}
              deleteLabel={`Delete ${student.name}`}
              onDelete={() => setPendingDelete(student)}
            >
              <span class="avatar">{initials(student.name)}</span>
              <span class="list-row-body">
                <span class="list-row-title">{String(student.name ?? "")}</span>
              </span>
            </RecordRow>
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
