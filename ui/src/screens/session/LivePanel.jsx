import { LevelMeter } from "../../components/LevelMeter.jsx";
import { onePress } from "../../components/onePress.js";
import { formatDuration } from "../../components/text.js";

// The recorder while a recording runs or is paused (`phase` "recording" or "paused"): its state,
// the elapsed time, the microphone level while recording, and the Pause/Resume and Stop buttons,
// disabled while the recorder is `busy`. `onSidecarEnded` is told when the meter's polling finds
// that the sidecar has ended.
export function LivePanel({ phase, elapsed, busy, onPause, onResume, onStop, onSidecarEnded }) {
  const recording = phase === "recording";
  return (
    <div class="card recording-panel">
      <div style={{ display: "flex", alignItems: "center", gap: "0.5rem" }}>
        <span class={recording ? "recording-dot pulsing" : "recording-dot"} />
        <span class="text-sm muted" style={{ fontWeight: 600 }}>
          {recording ? "Recording" : "Paused"}
        </span>
      </div>
      <div class="recording-timer">{formatDuration(elapsed)}</div>
      <div class="level-meter-wrap">
        <LevelMeter active={recording} onEnded={onSidecarEnded} />
      </div>
      <div class="recording-controls">
        <button type="button" class="btn" disabled={busy} onClick={onePress(recording ? onPause : onResume)}>
          {recording ? "Pause" : "Resume"}
        </button>
        <button type="button" class="btn btn-danger" disabled={busy} onClick={onePress(onStop)}>
          Stop
        </button>
      </div>
    </div>
  );
}
