// The level meter's polling: one request every interval, each sent without waiting for the earlier
// ones; replies are applied in the order they arrive, failures ignored, and once the poller is
// stopped every reply still outstanding is dropped.
import { isSidecarEnded } from "../lib/sidecar.js";

export const levelPollIntervalMs = 120;

// How many replies in a row, in the order they arrive, must have found no sidecar at all before
// the poller reports it ended: one lost connection alone is not taken for the end of the service.
export const endedAfterFailures = 3;

// requestLevel() resolves with the sidecar's reply ({ level }); onLevel(level) receives each reply's
// level. onEnded(), when given, is called once when `endedAfterFailures` replies in a row failed
// without an answer from the sidecar (an HTTP error is an answer: the sidecar is there).
// setTimer/clearTimer default to the page's interval timer. Returns stop().
export function startLevelPolling(
  requestLevel,
  onLevel,
  { onEnded = () => {}, setTimer = setInterval, clearTimer = clearInterval } = {},
) {
  let running = true;
  let unanswered = 0;
  const poll = () => {
    Promise.resolve()
      .then(requestLevel)
      .then(
        (reply) => {
          if (!running) return;
          unanswered = 0;
          onLevel(reply?.level);
        },
        (failure) => {
          if (!running) return;
          unanswered = isSidecarEnded(failure) ? unanswered + 1 : 0;
          if (unanswered === endedAfterFailures) onEnded();
        },
      );
  };
  const timer = setTimer(poll, levelPollIntervalMs);
  return function stop() {
    running = false;
    clearTimer(timer);
  };
}
