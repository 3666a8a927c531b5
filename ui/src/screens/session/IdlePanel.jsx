import { Spinner } from "../../components/Spinner.jsx";
import { onePress } from "../../components/onePress.js";

// The recorder before a recording: start one, or upload a file as the recording. `disabled` while
// the recorder or an upload is busy, while the folder is looked at for an unstored recording, or
// once the sidecar has ended.
export function IdlePanel({ disabled, uploading, onStart, onUpload }) {
  return (
    <div class="card recording-panel">
      <p class="muted">Ready to record this session</p>
      <div class="recording-controls">
        <button type="button" class="btn btn-primary" disabled={disabled} onClick={onePress(onStart)}>
          Start recording
        </button>
        <button type="button" class="btn" disabled={disabled} onClick={onePress(onUpload)}>
          {uploading && <Spinner />}
          {uploading ? "Uploading..." : "Upload recording"}
        </button>
      </div>
    </div>
  );
}
