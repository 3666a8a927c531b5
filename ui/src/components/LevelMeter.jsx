import { useEffect, useRef, useState } from "preact/hooks";
import { sidecarRecordingLevel } from "../lib/sidecar.js";
import { barHeight, levelBarCount, litBarCount } from "./levelBars.js";
import { startLevelPolling } from "./levelPoller.js";

const barIndexes = Array.from({ length: levelBarCount }, (_, i) => i);

// The live input-level meter: polls the sidecar while active, shows nothing lit while not.
// `onEnded`, when given, is told once the polling finds that the sidecar has ended.
export function LevelMeter({ active, onEnded }) {
  const [level, setLevel] = useState(0);
  const ended = useRef(onEnded);
  ended.current = onEnded;

  useEffect(() => {
    if (!active) {
      setLevel(0);
      return undefined;
    }
    return startLevelPolling(sidecarRecordingLevel, setLevel, { onEnded: () => ended.current?.() });
  }, [active]);

  const lit = litBarCount(level);
  return (
    <div
      aria-label="Microphone level"
      style={{ display: "flex", gap: "3px", alignItems: "flex-end", height: "24px" }}
    >
      {barIndexes.map((i) => (
        <span
          key={i}
          style={{
            display: "block",
            width: "6px",
            height: `${barHeight(i)}px`,
            borderRadius: "1px",
            backgroundColor: i < lit ? "#4ade80" : "rgba(128,128,128,0.3)",
            transition: "background-color 80ms linear",
          }}
        />
      ))}
    </div>
  );
}
