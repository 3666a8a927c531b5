import { ChevronLeftIcon } from "../lib/icons.jsx";
import { onePress } from "../components/onePress.js";
import { AnalysisPanel } from "./session/AnalysisPanel.jsx";
import { IdlePanel } from "./session/IdlePanel.jsx";
import { LivePanel } from "./session/LivePanel.jsx";
import { RecordingCard } from "./session/RecordingCard.jsx";
import { TranscriptPanel } from "./session/TranscriptPanel.jsx";
import { recordingFileOf } from "./session/recording.js";
import { explainPlayerFailure, usePlayerAddress } from "./session/usePlayerAddress.js";
import { useRecorder } from "./session/useRecorder.js";
import { useRecordingImport } from "./session/useRecordingImport.js";
import { useSessionReports } from "./session/useSessionReports.js";
import { useTranscriptFlow } from "./session/useTranscriptFlow.js";

// One session of one student: record it (with timer and level meter) or import a file, play it
// back, have it transcribed and analysed, and show the recap, problems, exercises and transcript.
// `onUpdated` takes a record the screen stored while shown; `onStoredLate` one it stored after it
// was left (an action still under way then), so that the root shows it when next displayed.
// The recorder, the transcript and analysis, the import and the player's address are the hooks
// of session/, each panel a component there; this screen lays them out.
export function SessionScreen({ student, session, token, onBack, onUpdated, onStoredLate }) {
  const reports = useSessionReports({ onUpdated, onStoredLate });
  const recorder = useRecorder({ student, session, reports });
  const fileName = recordingFileOf(session);
  const audioUrl = usePlayerAddress({
    phase: recorder.phase,
    studentId: student.id,
    sessionId: session.id,
    fileName,
    shown: reports.shown,
  });
  const transcript = useTranscriptFlow({ student, session, token, fileName, reports });
  const recordingImport = useRecordingImport({ student, session, reports, recorder, transcript });
  const { phase } = recorder;
  const { uploading } = recordingImport;

  // The back link first ends a live recording, so that the session is stored as recorded before
  // the student's screen lists it.
  async function goBack() {
    await recorder.endLiveRecording();
    onBack();
  }

  return (
    <div class="stack">
      <button type="button" class="back-link" onClick={onePress(goBack)}>
        <ChevronLeftIcon size={16} />
        <span class="back-link-label">{String(student.name ?? "")}</span>
      </button>
      <h1 class="page-title">{String(session.topic ?? "")}</h1>

      {phase === "idle" && (
        <IdlePanel
          disabled={recorder.busy || uploading || recorder.lookingForRecording || recorder.sidecarGone}
          uploading={uploading}
          onStart={recorder.start}
          onUpload={recordingImport.upload}
        />
      )}

      {recorder.live && (
        <LivePanel
          phase={phase}
          elapsed={recorder.elapsed}
          busy={recorder.busy}
          onPause={recorder.pause}
          onResume={recorder.resume}
          onStop={recorder.stopAndStore}
          onSidecarEnded={recorder.levelPollingEnded}
        />
      )}

      {phase === "stopped" && (
        <div class="stack">
          <RecordingCard
            duration={recorder.shownDuration}
            audioUrl={audioUrl}
            importCount={recordingImport.importCount}
            uploading={uploading}
            recorderBusy={recorder.busy}
            transcribing={transcript.transcribing}
            analyzing={transcript.analyzing}
            analysisShown={transcript.shownAnalysis !== null}
            onUpload={recordingImport.upload}
            onAnalyze={transcript.analyze}
            onPlayerError={() => explainPlayerFailure(reports.fail)}
          />
          {transcript.shownAnalysis !== null && <AnalysisPanel analysis={transcript.shownAnalysis} />}
          {transcript.shownTranscript !== null && <TranscriptPanel text={transcript.shownTranscript} />}
        </div>
      )}

      {reports.errorLine !== null && <div class="form-message form-message-error">{reports.errorLine}</div>}
    </div>
  );
}
