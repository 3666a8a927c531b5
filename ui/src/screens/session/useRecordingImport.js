import { useRef, useState } from "preact/hooks";
import {
  AUDIO_FILE_DIALOG_OPTIONS,
  getSessionDir,
  importRecording,
  openFileDialog,
  updateSessionStatus,
} from "../../lib/commands.js";
import { sessionAudioPath, sidecarAudioDuration } from "../../lib/sidecar.js";
import { durationOrNull, fileExtension } from "./recording.js";

// The kinds of audio file the store imports (and the file dialog offers).
const importedKinds = AUDIO_FILE_DIALOG_OPTIONS.filters.flatMap((filter) => filter.extensions);

// An audio file chosen in the file dialog as the session's recording (the first one or a
// replacement): measured by the sidecar where it is, copied into the session's folder, measured
// there and stored. The screen then shows it in place of what the recorder, the transcript and
// the analysis showed. A file the sidecar cannot read is never imported: the import would replace
// the session's recording (or become a first one that can be neither played nor transcribed).
// `reports`, `recorder` and `transcript` are the screen's useSessionReports, useRecorder and
// useTranscriptFlow.
export function useRecordingImport({ student, session, reports, recorder, transcript }) {
  const { shown, setErrorLine, updated, fail } = reports;
  const [uploading, setUploading] = useState(false);
  // Counts the imports made on this screen: a replacement may keep the file name (and so the
  // player's address), and a new player element is what makes the web view load the new audio.
  const [importCount, setImportCount] = useState(0);
  // Set from a press until its upload has ended. `uploading` comes on only once a file has been
  // chosen, and a press made with the keyboard passes onePress; so a second press (Space twice,
  // or one while the dialog is open) would otherwise ask for a second dialog.
  const underWay = useRef(false);

  async function upload() {
    if (underWay.current) return;
    underWay.current = true;
    try {
      await uploadChosenFile();
    } finally {
      underWay.current = false;
    }
  }

  async function uploadChosenFile() {
    setErrorLine(null);
    let chosen;
    try {
      chosen = await openFileDialog(AUDIO_FILE_DIALOG_OPTIONS);
    } catch (failure) {
      fail(failure);
      return;
    }
    // Cancelled (null), or a list from a multiple selection, which this dialog never asks for.
    if (typeof chosen !== "string") return;
    setUploading(true);
    try {
      // The sidecar's refusal (an unreadable file, no sidecar) ends the upload with nothing
      // changed. A file of a kind the store does not import goes to the store unmeasured: it
      // refuses it in its own words, and changes nothing either.
      if (importedKinds.includes(fileExtension(chosen))) await sidecarAudioDuration(chosen);
      const imported = await importRecording(student.id, session.id, chosen);
      const recordingFile = imported?.recording_file ?? null;
      const dir = await getSessionDir(student.id, session.id);
      const measured = await sidecarAudioDuration(sessionAudioPath(dir, recordingFile));
      const duration = durationOrNull(measured?.durationSeconds);
      const record = await updateSessionStatus(student.id, session.id, "recorded", recordingFile, duration);
      if (shown.current) {
        transcript.forget();
        recorder.recordingStored(duration);
        setImportCount((count) => count + 1);
      }
      updated(record);
    } catch (failure) {
      fail(failure);
    } finally {
      setUploading(false);
    }
  }

  return { uploading, importCount, upload };
}
