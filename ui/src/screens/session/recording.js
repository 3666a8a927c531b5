import { hasDuration } from "../../components/text.js";

// The file a recording made on the session screen goes to, in the session's folder.
export const liveRecordingFile = "recording.wav";

// The file the session's player and transcription use: the one the record names, or the live
// recording's file while it names none.
export const recordingFileOf = (session) => session.recording_file ?? liveRecordingFile;

// A length the screen can show and store, or null for a missing or unusable one.
export const durationOrNull = (value) => (hasDuration(value) ? value : null);
