import { test } from "node:test";
import assert from "node:assert/strict";
import { startLevelPolling, levelPollIntervalMs } from "../src/components/levelPoller.js";

// A manual interval timer and hand-resolved level requests.
function rig() {
  const r = { tick: null, interval: null, cleared: false, requests: [], levels: [] };
  r.stop = startLevelPolling(
    () =>
      new Promise((resolve, reject) => {
        r.requests.push({ resolve, reject });
      }),
    (level) => r.levels.push(level),
    {
      setTimer: (fn, ms) => {
        r.tick = fn;
        r.interval = ms;
        return 7;
      },
      clearTimer: (id) => {
        r.cleared = id === 7;
      },
    },
  );
  return r;
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("polls every 120 ms without waiting for earlier replies", async () => {
  const r = rig();
  assert.equal(r.interval, levelPollIntervalMs);
  assert.equal(levelPollIntervalMs, 120);
  r.tick();
  r.tick();
  r.tick();
  await settle();
  assert.equal(r.requests.length, 3, "three requests outstanding at once");
  r.stop();
});

test("replies apply in arrival order and failures are ignored", async () => {
  const r = rig();
  r.tick();
  r.tick();
  r.tick();
  await settle();
  r.requests[2].resolve({ level: 0.9 });
  await settle();
  r.requests[0].resolve({ level: 0.1 });
  await settle();
  r.requests[1].reject(new Error("Sidecar request failed"));
  await settle();
  assert.deepEqual(r.levels, [0.9, 0.1]);
  r.stop();
});

test("after stop, outstanding replies are dropped and the timer is cancelled", async () => {
  const r = rig();
  r.tick();
  await settle();
  r.stop();
  assert.equal(r.cleared, true);
  r.requests[0].resolve({ level: 0.7 });
  await settle();
  assert.deepEqual(r.levels, []);
});
