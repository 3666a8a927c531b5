import { useEffect, useRef, useState } from "preact/hooks";
import { getSessionDir } from "../../lib/commands.js";
import { isSidecarEnded, sessionAudioPath, sidecarAudioUrl, sidecarRecordingLevel } from "../../lib/sidecar.js";

// The address the session's player loads the stored recording from: asked again whenever the
// phase, the session or its file changes; null while the recorder is not "stopped", while the
// address is being asked for, and when the sidecar gives none. `shown` is the screen's
// useSessionReports().shown.
export function usePlayerAddress({ phase, studentId, sessionId, fileName, shown }) {
  const [audioUrl, setAudioUrl] = useState(null);
  const audioRun = useRef(0);

  useEffect(() => {
    const run = ++audioRun.current;
    if (phase !== "stopped") {
      setAudioUrl(null);
      return;
    }
    (async () => {
      try {
        const dir = await getSessionDir(studentId, sessionId);
        const url = await sidecarAudioUrl(sessionAudioPath(dir, fileName));
        if (shown.current && run === audioRun.current) setAudioUrl(url);
      } catch {
        // No player without an address.
      }
    })();
  }, [phase, studentId, sessionId, fileName]);

  return audioUrl;
}

// The player could not load its recording. When that is because the sidecar has ended, `fail`
// (the screen's error line) is told so: one request to the sidecar shows whether it still answers.
// Any other failure (a file the web view cannot play) is left to the player's own display.
export function explainPlayerFailure(fail) {
  sidecarRecordingLevel().catch((failure) => {
    if (isSidecarEnded(failure)) fail(failure);
  });
}
