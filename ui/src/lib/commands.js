// One function per native command the page calls. Each is a single `invoke` with the command's
// argument object, keys in the order the native side documents; the promise comes back unchanged
// (no retry, no time limit, no conversion of results or errors).
import { invoke } from './bridge.js';

// Application configuration; the page reads only `authToken`.
export const getAppConfig = () => invoke('get_app_config', {});

// The device fingerprint, a text handed to the log-in request unread.
export const getDeviceFingerprint = () => invoke('get_device_fingerprint', {});

// Stores the account token in config.json, or clears it with null.
export const setAuthToken = (token) => invoke('set_auth_token', { token: token ?? null });

// The sidecar's port, or null while the native side knows none.
export const getSidecarPort = () => invoke('get_sidecar_port', {});

// `name` goes as typed: the store trims it.
export const createStudent = (name) => invoke('create_student', { name });

export const listStudents = () => invoke('list_students', {});

export const deleteStudent = (studentId) => invoke('delete_student', { studentId });

// `topic` goes as typed: the store trims it.
export const createSession = (studentId, topic) => invoke('create_session', { studentId, topic });

export const listSessions = (studentId) => invoke('list_sessions', { studentId });

export const deleteSession = (studentId, sessionId) =>
  invoke('delete_session', { studentId, sessionId });

// The session folder's path, as the native side writes it.
export const getSessionDir = (studentId, sessionId) =>
  invoke('get_session_dir', { studentId, sessionId });

// Both `recordingFile` and `durationSeconds` are always sent, as null when the caller has none.
export const updateSessionStatus = (studentId, sessionId, status, recordingFile, durationSeconds) =>
  invoke('update_session_status', {
    studentId,
    sessionId,
    status,
    recordingFile: recordingFile ?? null,
    durationSeconds: durationSeconds ?? null,
  });

export const writeTranscript = (studentId, sessionId, text, modelUsed, durationSeconds) =>
  invoke('write_transcript', { studentId, sessionId, text, modelUsed, durationSeconds });

// Copies the chosen audio file into the session's folder; resolves with the updated session.
export const importRecording = (studentId, sessionId, sourcePath) =>
  invoke('import_recording', { studentId, sessionId, sourcePath });

export const writeAnalysis = (studentId, sessionId, recap, problems, exercises, deepseekModel) =>
  invoke('write_analysis', { studentId, sessionId, recap, problems, exercises, deepseekModel });

// The transcript view, or null when the session has none.
export const readTranscript = (studentId, sessionId) =>
  invoke('read_transcript', { studentId, sessionId });

// The analysis view, or null when the session has none.
export const readAnalysis = (studentId, sessionId) =>
  invoke('read_analysis', { studentId, sessionId });

// The options of the page's one file dialog: a single audio file. Read-only, so that no caller
// can change what the next dialog asks for.
export const AUDIO_FILE_DIALOG_OPTIONS = Object.freeze({
  multiple: false,
  filters: Object.freeze([
    Object.freeze({ name: 'Audio', extensions: Object.freeze(['webm', 'wav', 'mp3']) }),
  ]),
});

// The shell's native open-file dialog. The options go as they stand at the call, made read-only
// first. Resolves with the chosen path, null when cancelled, or a list of paths for a multiple
// selection.
export const openFileDialog = (options = {}) =>
  invoke('plugin:dialog|open', { options: Object.freeze(options) });
