import { useContext, useEffect, useRef, useState } from "preact/hooks";
import { getSessionDir, updateSessionStatus } from "../../lib/commands.js";
import {
  isSidecarEnded,
  recordingEndedText,
  sessionAudioPath,
  sidecarAudioDuration,
  sidecarPauseRecording,
  sidecarResumeRecording,
  sidecarStartRecording,
  sidecarStopRecording,
} from "../../lib/sidecar.js";
import { errorText } from "../../components/text.js";
import { SessionLeaveContext } from "../leaving.js";
import { durationOrNull, liveRecordingFile } from "./recording.js";

// The session's recorder: its phase ("idle", "recording", "paused", "stopped"), the elapsed time
// of a live recording, the stored recording's length, and the sidecar calls that move it from one
// phase to the next. It also stores a recording that an earlier run could not store, never
// lets the screen go with a recording running or unstored, and never shows a recording live once
// the sidecar has ended. `reports` is the screen's useSessionReports.
export function useRecorder({ student, session, reports }) {
  const { shown, setErrorLine, updated, fail } = reports;
  const [phase, setPhaseState] = useState(() => (session.status === "created" ? "idle" : "stopped"));
  // A session that names no recording may still have one in its folder: a recording that the
  // program could not store (killed, crashed, the sidecar gone). Until the folder has been looked
  // at, recording is not offered, since a new recording would replace that file.
  const [lookingForRecording, setLookingForRecording] = useState(
    () => session.status === "created" && (session.recording_file ?? null) === null,
  );
  const [elapsed, setElapsed] = useState(0);
  const [shownDuration, setShownDuration] = useState(() => durationOrNull(session.duration_seconds));
  const [busy, setBusy] = useState(false);
  // The sidecar has ended (it is not restarted while the program runs). Recording and uploading
  // are then no longer offered: neither can work, and either would replace the recording.wav that
  // an ended recording left unstored in the folder.
  const [sidecarGone, setSidecarGone] = useState(false);

  // The phase as the latest action left it, for the clean-up when the screen is left.
  const phaseNow = useRef(phase);
  // The running stop-and-store of a live recording, so that every other road to the end of the
  // recording waits for it instead of stopping twice.
  const recordingEnd = useRef(null);
  const elapsedTimer = useRef(null);
  // Set when the sidecar ended while a recording was live: the error line then keeps saying so.
  const endedWhileLive = useRef(false);

  function setPhase(next) {
    phaseNow.current = next;
    setPhaseState(next);
  }

  // A recording stored in the session (stopped, recovered or imported): shown with its length.
  function recordingStored(duration) {
    setShownDuration(duration);
    setPhase("stopped");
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

  // The sidecar was found ended, by a request's `failure` or by the level meter's polling. A live
  // recording has ended with it: the screen leaves "recording" and "paused" and says that what was
  // recorded is kept, since the sidecar's recording.wav holds it and opening the session after a
  // restart stores it. Nothing is stored now: without the sidecar nothing can tell its length.
  function sidecarEnded(failure) {
    setSidecarGone(true);
    if (isLive()) {
      endedWhileLive.current = true;
      stopTimer();
      setPhase("idle");
    }
    if (shown.current) setErrorLine(endedWhileLive.current ? recordingEndedText : errorText(failure));
  }

  // The level meter found the sidecar ended; its report counts only while the recording is live.
  function levelPollingEnded() {
    if (isLive()) sidecarEnded();
  }

  // A failure of one of the recorder's requests, on the error line.
  function failed(failure) {
    if (isSidecarEnded(failure)) sidecarEnded(failure);
    else fail(failure);
  }

  // The one stop-and-store of a live recording, for every road that ends one: the Stop button,
  // the back link, the root's leave step (sign-out, the program's exit) and the screen being left.
  // Stops the sidecar's recording, shows it stopped with its length and stores it as the session's
  // recording; the stored record goes to the root (as stored late once the screen was left). A
  // stop already under way is given back instead of stopping twice. A refused stop leaves the
  // recording live; a failure shows on the error line while the screen is shown.
  function stopAndStore() {
    if (recordingEnd.current !== null) return recordingEnd.current;
    const run = (async () => {
      setBusy(true);
      setErrorLine(null);
      let reply;
      try {
        reply = await sidecarStopRecording();
      } catch (failure) {
        failed(failure);
        return;
      }
      stopTimer();
      const duration = durationOrNull(reply?.durationSeconds);
      recordingStored(duration);
      try {
        const record = await updateSessionStatus(student.id, session.id, "recorded", liveRecordingFile, duration);
        updated(record);
      } catch (failure) {
        fail(failure);
      }
    })().finally(() => {
      recordingEnd.current = null;
      setBusy(false);
    });
    recordingEnd.current = run;
    return run;
  }

  // Ends a live recording while the screen is still shown (waiting for a stop already under way),
  // so that the root holds the session as recorded before the screen goes.
  async function endLiveRecording() {
    if (recordingEnd.current !== null || isLive()) await stopAndStore();
  }

  // Leaving the screen never leaves a recording running or unrecorded: a live recording is stopped
  // and stored; a stop already under way is awaited, and tried once more if it failed.
  function endLiveRecordingOnLeave() {
    const running = recordingEnd.current;
    if (running !== null) {
      running.then(() => {
        if (isLive()) stopAndStore();
      });
    } else if (isLive()) {
      stopAndStore();
    }
  }

  useEffect(
    () => () => {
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
        if (shown.current) recordingStored(duration);
        updated(record);
      } catch (failure) {
        fail(failure);
      } finally {
        if (shown.current) setLookingForRecording(false);
      }
    })();
  }, []);

  // The root waits for this step before a sign-out or the program's exit takes the screen away.
  const leaveStep = useContext(SessionLeaveContext);
  useEffect(() => {
    if (!leaveStep) return undefined;
    leaveStep.current = endLiveRecording;
    return () => {
      if (leaveStep.current === endLiveRecording) leaveStep.current = null;
    };
  }, []);

  // One sidecar action of the recorder: the buttons are busy while it runs, the error line is
  // cleared first and shows its failure.
  async function act(step) {
    setBusy(true);
    setErrorLine(null);
    try {
      await step();
    } catch (failure) {
      failed(failure);
    } finally {
      setBusy(false);
    }
  }

  const start = () =>
    act(async () => {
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
    });

  const pause = () =>
    act(async () => {
      await sidecarPauseRecording();
      stopTimer();
      if (phaseNow.current === "recording") setPhase("paused");
    });

  const resume = () =>
    act(async () => {
      await sidecarResumeRecording();
      if (phaseNow.current === "paused") {
        startTimer();
        setPhase("recording");
      }
    });

  return {
    phase,
    live: phase === "recording" || phase === "paused",
    elapsed,
    shownDuration,
    busy,
    lookingForRecording,
    sidecarGone,
    start,
    pause,
    resume,
    stopAndStore,
    endLiveRecording,
    recordingStored,
    levelPollingEnded,
  };
}
