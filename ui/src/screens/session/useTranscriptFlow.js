import { useEffect, useRef, useState } from "preact/hooks";
import { getSessionDir, readAnalysis, readTranscript, writeAnalysis, writeTranscript } from "../../lib/commands.js";
import { apiAnalyze } from "../../lib/remote.js";
import { sessionAudioPath, sidecarTranscribe } from "../../lib/sidecar.js";

const textList = (value) => (Array.isArray(value) ? value.map((item) => String(item ?? "")) : []);

function analysisOf(reply) {
  return {
    recap: String(reply?.recap ?? ""),
    problems: textList(reply?.problems),
    exercises: textList(reply?.exercises),
    model: String(reply?.model ?? ""),
  };
}

// The session's transcript and analysis: the stored ones, read when the session has them, and
// the Analyze flow, which has the recording transcribed by the sidecar (unless a transcript is
// shown), stores the transcript, has it analysed by the remote service and stores the analysis.
// `fileName` is the recording's file in the session's folder; `reports` is the screen's
// useSessionReports.
export function useTranscriptFlow({ student, session, token, fileName, reports }) {
  const { shown, setErrorLine, updated, fail } = reports;
  const [transcribing, setTranscribing] = useState(false);
  const [analyzing, setAnalyzing] = useState(false);
  const [shownTranscript, setShownTranscript] = useState(null);
  const [shownAnalysis, setShownAnalysis] = useState(null);
  const loadRun = useRef(0);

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

  async function analyze() {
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

  // A new recording: what was shown belongs to the old one.
  function forget() {
    setShownTranscript(null);
    setShownAnalysis(null);
  }

  return {
    shownTranscript,
    shownAnalysis,
    transcribing,
    analyzing,
    running: transcribing || analyzing,
    analyze,
    forget,
  };
}
