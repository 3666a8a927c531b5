import { hasDuration } from "../../components/text.js";

// The file a recording made on the session screen goes to, in the session's folder.
export const liveRecordingFile = "recording.wav";

// The file the session's player and transcription use: the one the record names, or the live
// recording's file while it names none.
export const recordingFileOf = (session) => session.recording_file ?? liveRecordingFile;

// A length the screen can show and store, or null for a missing or unusable one.
export const durationOrNull = (value) => (hasDuration(value) ? value : null);

// The extension of a file's name as the store reads it when it imports the file: the text after
// the last full stop of the path's last part (trailing separators aside), unless that full stop
// begins the name; lower-cased. "" when there is none.
export function fileExtension(path) {
  const parts = String(path)
    .split(/[\\/]/)
    .filter((part) => part !== "");
  const name = parts.at(-1) ?? "";
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return "";
  return name.slice(dot + 1).toLowerCase();
}
