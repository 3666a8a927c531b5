import { Spinner } from "../../components/Spinner.jsx";
import { onePress } from "../../components/onePress.js";
import { formatDuration, hasDuration } from "../../components/text.js";

// The stored recording: its length, the button that replaces it with an uploaded file, the
// player (once `audioUrl` is known; a new element for each import, counted by `importCount`),
// and the Analyze button while no analysis is shown. An import and a transcription or analysis
// (`transcribing`, `analyzing`) always wait for each other. `onPlayerError` is told when the player
// cannot load the recording.
export function RecordingCard({
  duration,
  audioUrl,
  importCount,
  uploading,
  recorderBusy,
  transcribing,
  analyzing,
  analysisShown,
  onUpload,
  onAnalyze,
  onPlayerError,
}) {
  const analysisRunning = transcribing || analyzing;
  return (
    <div class="card stack-sm">
      <div class="card-header" style={{ marginBottom: 0 }}>
        <div style={{ display: "flex", alignItems: "center", gap: "0.5rem" }}>
          <span class="badge badge-success">Saved</span>
          {hasDuration(duration) && <span class="text-sm muted">{formatDuration(duration)}</span>}
        </div>
        <button
          type="button"
          class="btn btn-sm"
          disabled={recorderBusy || uploading || analysisRunning}
          onClick={onePress(onUpload)}
        >
          {uploading && <Spinner />}
          {uploading ? "Uploading..." : "Replace with uploaded file"}
        </button>
      </div>
      {audioUrl !== null && <audio key={importCount} controls src={audioUrl} onError={onPlayerError} />}
      {!analysisShown && (
        <button
          type="button"
          class="btn btn-primary"
          style={{ alignSelf: "flex-start" }}
          disabled={analysisRunning || uploading}
          onClick={onePress(onAnalyze)}
        >
          {analysisRunning && <Spinner />}
          {transcribing ? "Transcribing..." : analyzing ? "Analyzing..." : "Analyze"}
        </button>
      )}
    </div>
  );
}
