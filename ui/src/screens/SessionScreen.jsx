import { useContext, useEffect, useRef, useState } from "preact/hooks";
import {
  AUDIO_FILE_DIALOG_OPTIONS,
  getSessionDir,
  importRecording,
  openFileDialog,
  readAnalysis,
  readTranscript,
  updateSessionStatus,
  writeAnalysis,
  writeTranscript,
} from "../lib/commands.js";
import { apiAnalyze } from "../lib/remote.js";
import {
  sessionAudioPath,
  sidecarAudioDuration,
  sidecarAudioUrl,
  sidecarPauseRecording,
  sidecarResumeRecording,
  sidecarStartRecording,
  sidecarStopRecording,
  sidecarTranscribe,
} from "../lib/sidecar.js";
import { ChevronLeftIcon, ChevronRightIcon } from "../lib/icons.jsx";
import { LevelMeter } from "../components/LevelMeter.jsx";
import { Spinner } from "../components/Spinner.jsx";
import { onePress } from "../components/onePress.js";
import { errorText, formatDuration, hasDuration } from "../components/text.js";
import { SessionLeaveContext } from "./leaving.js";

const liveRecordingFile = "recording.wav";

const durationOrNull = (value) => (hasDuration(value) ? value : null);
const textList = (value) => (Array.isArray(value) ? value.map((item) => String(item ?? "")) : []);

function analysisOf(reply) {
  return {
    recap: String(reply?.recap ?? ""),
    problems: textList(reply?.problems),
    exercises: textList(reply?.exercises),
    model: String(reply?.model ?? ""),
  };
}

// One session of one student: record it (with timer and level meter) or import a file, play it
// back, have it transcribed and analysed, and show the recap, problems, exercises and transcript.
// `onUpdated` takes a record the screen stored while shown; `onStoredLate` one it stored after it
// was left (an action still under way then), so that the root shows it when next displayed.
export function SessionScreen({ student, session, token, onBack, onUpdated, onStoredLate }) {
  const [phase, setPhaseState] = useState(() => (session.status === "created" ? "idle" : "stopped"));
  // A session that names no recording may still have one in its folder: a recording that the
  // program could not store (killed, crashed, the sidecar gone). Until the folder has been looked
  // at, recording is not offered, since a new recording would replace that file.
  const [lookingForRecording, setLookingForRecording] = useState(
    () => session.status === "created" && (session.recording_file ?? null) === null,
  );
  const [elapsed, setElapsed] = useState(0);
  const [shownDuration, setShownDuration] = useState(() => durationOrNull(session.duration_seconds));
  const [errorLine, setErrorLine] = useState(null);
  const [recorderBusy, setRecorderBusy] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  const [analyzing, setAnalyzing] = useState(false);
  const [shownTranscript, setShownTranscript] = useState(null);
  const [shownAnalysis, setShownAnalysis] = useState(null);
  const [audioUrl, setAudioUrl] = useState(null);
  // Counts the imports made on this screen: a replacement may keep the file name (and so the
  // player's address), and a new player element is what makes the web view load the new audio.
  const [importCount, setImportCount] = useState(0);

  // False once the screen is left: late results are then dropped instead of reaching the root.
  const shown = useRef(true);
  // The phase as the latest action left it, for the clean-up when the screen is left.
  const phaseNow = useRef(phase);
  // The running stop-and-store of a live recording, so that leaving waits for it instead of
  // stopping twice.
  const recordingEnd = useRef(null);
  const elapsedTimer = useRef(null);
  const audioRun = useRef(0);
  const loadRun = useRef(0);

  const fileName = session.recording_file ?? liveRecordingFile;

  function setPhase(next) {
    phaseNow.current = next;
    setPhaseState(next);
  }

  function updated(record) {
    if (shown.current) onUpdated(record);
    else if (onStoredLate) onStoredLate(record);
  }

  function fail(failure) {
    if (shown.current) setErrorLine(errorText(failure));
  }

  function startTimer() {
    if (!shown.current || elapsedTimer.current !== null) return;
    elapsedTimer.current = setInterval(() => setElapsed((seconds) => seconds + 1), 1000);
  }

  function stopTimer() {
    if (elapsedTimer.current === null) return;
    clearInterval(elapsedTimer.current);
    elapsedTimer.current = null;
  }

  const isLive = () => phaseNow.current === "recording" || phaseNow.current === "paused";

  // Stops the sidecar's recording and stores it in the session record.
  async function stopAndStore() {
    const reply = await sidecarStopRecording();
    const duration = durationOrNull(reply?.durationSeconds);
    phaseNow.current = "stopped";
    return updateSessionStatus(student.id, session.id, "recorded", liveRecordingFile, duration);
  }

  // Leaving the screen never leaves a recording running or unrecorded: a live recording is stopped
  // and stored; a stop already under way is awaited, and tried once more if it failed. The stored
  // record goes to the root as stored late.
  function endLiveRecordingOnLeave() {
    const storeLate = () => stopAndStore().then(updated, () => {});
    if (recordingEnd.current !== null) {
      recordingEnd.current.then(() => {
        if (isLive()) storeLate();
      });
    } else if (isLive()) {
      storeLate();
    }
  }

  useEffect(
    () => () => {
      shown.current = false;
      stopTimer();
      endLiveRecordingOnLeave();
    },
    [],
  );

  // A recording.wav left in the folder of a session that names none is stored as its recording
  // when the sidecar measures it longer than zero; no file (the sidecar's error), an empty one or
  // no answer leaves the session as it is.
  useEffect(() => {
    if (!lookingForRecording) return;
    (async () => {
      let duration = null;
      try {
        const dir = await getSessionDir(student.id, session.id);
        const measured = await sidecarAudioDuration(sessionAudioPath(dir, liveRecordingFile));
        duration = durationOrNull(measured?.durationSeconds);
      } catch {
        // No recording to recover.
      }
      try {
        if (duration === null || duration <= 0 || phaseNow.current !== "idle") return;
        const record = await updateSessionStatus(student.id, session.id, "recorded", liveRecordingFile, duration);
        if (shown.current) {
          setShownDuration(duration);
          setPhase("stopped");
        }
        updated(record);
      } catch (failure) {
        fail(failure);
      } finally {
        if (shown.current) setLookingForRecording(false);
      }
    })();
  }, []);

  // The player's address: asked again whenever the phase, the session or its file changes.
  useEffect(() => {
    const run = ++audioRun.current;
    if (phase !== "stopped") {
      setAudioUrl(null);
      return;
    }
    const studentId = student.id;
    const sessionId = session.id;
    (async () => {
      try {
        const dir = await getSessionDir(studentId, sessionId);
        const url = await sidecarAudioUrl(sessionAudioPath(dir, fileName));
        if (shown.current && run === audioRun.current) setAudioUrl(url);
      } catch {
        // No player without an address.
      }
    })();
  }, [phase, student.id, session.id, fileName]);

  // The stored transcript and analysis, for a session that has them.
  useEffect(() => {
    const run = ++loadRun.current;
    const status = session.status;
    if (status !== "transcribed" && status !== "analyzed") return;
    const studentId = student.id;
    const sessionId = session.id;
    const current = () => shown.current && run === loadRun.current;
    (async () => {
      const transcript = await readTranscript(studentId, sessionId).catch(() => null);
      if (!current()) return;
      if (transcript !== null && typeof transcript === "object" && typeof transcript.text === "string") {
        setShownTranscript(transcript.text);
      }
      if (status !== "analyzed") return;
      const analysis = await readAnalysis(studentId, sessionId).catch(() => null);
      if (!current()) return;
      if (analysis !== null && typeof analysis === "object") setShownAnalysis(analysisOf(analysis));
    })();
  }, [student.id, session.id, session.status]);

  async function startRecording() {
    setRecorderBusy(true);
    setErrorLine(null);
    try {
      const dir = await getSessionDir(student.id, session.id);
      await sidecarStartRecording(dir);
      setElapsed(0);
      setPhase("recording");
      if (!shown.current) {
        // Left while the start was under way: end the recording the sidecar has just begun.
        endLiveRecordingOnLeave();
        return;
      }
      startTimer();
    } catch (failure) {
      fail(failure);
    } finally {
      setRecorderBusy(false);
    }
  }

  async function pauseRecording() {
    setRecorderBusy(true);
    setErrorLine(null);
    try {
      await sidecarPauseRecording();
      stopTimer();
      if (phaseNow.current === "recording") setPhase("paused");
    } catch (failure) {
      fail(failure);
    } finally {
      setRecorderBusy(false);
    }
  }

  async function resumeRecording() {
    setRecorderBusy(true);
    setErrorLine(null);
    try {
      await sidecarResumeRecording();
      if (phaseNow.current === "paused") {
        startTimer();
        setPhase("recording");
      }
    } catch (failure) {
      fail(failure);
    } finally {
      setRecorderBusy(false);
    }
  }

  function stopRecording() {
    if (recordingEnd.current !== null) return recordingEnd.current;
    const run = (async () => {
      setRecorderBusy(true);
      setErrorLine(null);
      let reply;
      try {
        reply = await sidecarStopRecording();
      } catch (failure) {
        fail(failure);
        return;
      }
      stopTimer();
      const duration = durationOrNull(reply?.durationSeconds);
      setShownDuration(duration);
      setPhase("stopped");
      try {
        const record = await updateSessionStatus(student.id, session.id, "recorded", liveRecordingFile, duration);
        updated(record);
      } catch (failure) {
        fail(failure);
      }
    })().finally(() => {
      recordingEnd.current = null;
      setRecorderBusy(false);
    });
    recordingEnd.current = run;
    return run;
  }

  // Ends a live recording while the screen is still shown (waiting for a stop already under way),
  // so that the root holds the session as recorded before the screen goes.
  async function endLiveRecording() {
    if (recordingEnd.current !== null) await recordingEnd.current;
    else if (isLive()) await stopRecording();
  }

  // The root waits for this step before a sign-out takes the screen away.
  const leaveHook = useContext(SessionLeaveContext);
  useEffect(() => {
    if (!leaveHook) return undefined;
    leaveHook.current = endLiveRecording;
    return () => {
      if (leaveHook.current === endLiveRecording) leaveHook.current = null;
    };
  }, []);

  // The back link first ends a live recording, so that the session is stored as recorded before
  // the student's screen lists it.
  async function goBack() {
    await endLiveRecording();
    onBack();
  }

  async function uploadRecording() {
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
      const imported = await importRecording(student.id, session.id, chosen);
      const recordingFile = imported?.recording_file ?? null;
      const dir = await getSessionDir(student.id, session.id);
      const measured = await sidecarAudioDuration(sessionAudioPath(dir, recordingFile));
      const duration = durationOrNull(measured?.durationSeconds);
      const record = await updateSessionStatus(student.id, session.id, "recorded", recordingFile, duration);
      if (shown.current) {
        setShownDuration(duration);
        setShownTranscript(null);
        setShownAnalysis(null);
        setPhase("stopped");
        setImportCount((count) => count + 1);
      }
      updated(record);
    } catch (failure) {
      fail(failure);
    } finally {
      setUploading(false);
    }
  }

  async function analyzeSession() {
    const pressedWith = session;
    const file = fileName;
    setErrorLine(null);
    let text = shownTranscript;
    try {
      if (text === null) {
        setTranscribing(true);
        const dir = await getSessionDir(student.id, pressedWith.id);
        const reply = await sidecarTranscribe(sessionAudioPath(dir, file));
        await writeTranscript(student.id, pressedWith.id, reply?.text, "base", reply?.durationSeconds ?? null);
        text = reply?.text;
        if (shown.current) setShownTranscript(typeof text === "string" ? text : String(text ?? ""));
        updated({ ...pressedWith, status: "transcribed" });
        setTranscribing(false);
      }
      setAnalyzing(true);
      const result = await apiAnalyze(token, pressedWith.id, text);
      await writeAnalysis(student.id, pressedWith.id, result?.recap, result?.problems, result?.exercises, result?.model);
      if (shown.current) setShownAnalysis(analysisOf(result));
      updated({ ...pressedWith, status: "analyzed" });
    } catch (failure) {
      fail(failure);
    } finally {
      setTranscribing(false);
      setAnalyzing(false);
    }
  }

  const live = phase === "recording" || phase === "paused";
  // A transcript and an analysis always belong to the recording they were made from: an import
  // waits for a running transcription or analysis, and the other way round.
  const analysisRunning = transcribing || analyzing;

  return (
    <div class="stack">
      <button type="button" class="back-link" onClick={onePress(goBack)}>
        <ChevronLeftIcon size={16} />
        <span class="back-link-label">{String(student.name ?? "")}</span>
      </button>
      <h1 class="page-title">{String(session.topic ?? "")}</h1>

      {phase === "idle" && (
        <div class="card recording-panel">
          <p class="muted">Ready to record this session</p>
          <div class="recording-controls">
            <button
              type="button"
              class="btn btn-primary"
              disabled={recorderBusy || uploading || lookingForRecording}
              onClick={onePress(startRecording)}
            >
              Start recording
            </button>
            <button
              type="button"
              class="btn"
              disabled={recorderBusy || uploading || lookingForRecording}
              onClick={onePress(uploadRecording)}
            >
              {uploading && <Spinner />}
              {uploading ? "Uploading..." : "Upload recording"}
            </button>
          </div>
        </div>
      )}

      {live && (
        <div class="card recording-panel">
          <div style={{ display: "flex", alignItems: "center", gap: "0.5rem" }}>
            <span class={phase === "recording" ? "recording-dot pulsing" : "recording-dot"} />
            <span class="text-sm muted" style={{ fontWeight: 600 }}>
              {phase === "recording" ? "Recording" : "Paused"}
            </span>
          </div>
          <div class="recording-timer">{formatDuration(elapsed)}</div>
          <div class="level-meter-wrap">
            <LevelMeter active={phase === "recording"} />
          </div>
          <div class="recording-controls">
            <button
              type="button"
              class="btn"
              disabled={recorderBusy}
              onClick={onePress(phase === "recording" ? pauseRecording : resumeRecording)}
            >
              {phase === "recording" ? "Pause" : "Resume"}
            </button>
            <button type="button" class="btn btn-danger" disabled={recorderBusy} onClick={onePress(stopRecording)}>
              Stop
            </button>
          </div>
        </div>
      )}

      {phase === "stopped" && (
        <div class="stack">
          <div class="card stack-sm">
            <div class="card-header" style={{ marginBottom: 0 }}>
              <div style={{ display: "flex", alignItems: "center", gap: "0.5rem" }}>
                <span class="badge badge-success">Saved</span>
                {hasDuration(shownDuration) && <span class="text-sm muted">{formatDuration(shownDuration)}</span>}
              </div>
              <button
                type="button"
                class="btn btn-sm"
                disabled={recorderBusy || uploading || analysisRunning}
                onClick={onePress(uploadRecording)}
              >
                {uploading && <Spinner />}
                {uploading ? "Uploading..." : "Replace with uploaded file"}
              </button>
            </div>
            {audioUrl !== null && <audio key={importCount} controls src={audioUrl} />}
            {shownAnalysis === null && (
              <button
                type="button"
                class="btn btn-primary"
                style={{ alignSelf: "flex-start" }}
                disabled={analysisRunning || uploading}
                onClick={onePress(analyzeSession)}
              >
                {analysisRunning && <Spinner />}
                {transcribing ? "Transcribing..." : analyzing ? "Analyzing..." : "Analyze"}
              </button>
            )}
          </div>

          {shownAnalysis !== null && (
            <div class="card stack">
              <div class="stack-sm">
                <h2 class="section-title">Recap</h2>
                <div class="prose">
                  <p>{shownAnalysis.recap}</p>
                </div>
              </div>
              <div class="divider" />
              <div class="stack-sm">
                <h2 class="section-title">Problems</h2>
                <div class="prose">
                  <ul>
                    {shownAnalysis.problems.map((problem, i) => (
                      <li key={i}>{problem}</li>
                    ))}
                  </ul>
                </div>
              </div>
              <div class="divider" />
              <div class="stack-sm">
                <h2 class="section-title">Suggested Exercises</h2>
                <div class="prose">
                  <ul>
                    {shownAnalysis.exercises.map((exercise, i) => (
                      <li key={i}>{exercise}</li>
                    ))}
                  </ul>
                </div>
              </div>
            </div>
          )}

          {shownTranscript !== null && (
            <details class="details-card">
              <summary>
                <span>Transcript</span>
                <ChevronRightIcon size={16} className="details-chevron" />
              </summary>
              <div class="details-body prose">
                <p>{shownTranscript}</p>
              </div>
            </details>
          )}
        </div>
      )}

      {errorLine !== null && <div class="form-message form-message-error">{errorLine}</div>}
    </div>
  );
}
