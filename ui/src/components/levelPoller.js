// The level meter's polling: one request every interval, each sent without waiting for the earlier
// ones; replies are applied in the order they arrive, failures ignored, and once the poller is
// stopped every reply still outstanding is dropped.

export const levelPollIntervalMs = 120;

// requestLevel() resolves with the sidecar's reply ({ level }); onLevel(level) receives each reply's
// level. setTimer/clearTimer default to the page's interval timer. Returns stop().
export function startLevelPolling(requestLevel, onLevel, { setTimer = setInterval, clearTimer = clearInterval } = {}) {
  let running = true;
  const poll = () => {
    Promise.resolve()
      .then(requestLevel)
      .then(
        (reply) => {
          if (running) onLevel(reply?.level);
        },
        () => {},
      );
  };
  const timer = setTimer(poll, levelPollIntervalMs);
  return function stop() {
    running = false;
    clearTimer(timer);
  };
}
