import { test } from "node:test";
import assert from "node:assert/strict";
import { startLevelPolling, levelPollIntervalMs } from "../src/components/levelPoller.js";
import { SidecarEndedError } from "../src/lib/sidecar.js";

// A manual interval timer and hand-resolved level requests.
function rig() {
  const r = { tick: null, interval: null, cleared: false, requests: [], levels: [], ended: 0 };
  r.stop = startLevelPolling(
    () =>
      new Promise((resolve, reject) => {
        r.requests.push({ resolve, reject });
      }),
    (level) => r.levels.push(level),
    {
      onEnded: () => {
        r.ended += 1;
      },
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

test("the sidecar's end is reported once, after three replies in a row, as they arrive, got no answer", async (t) => {
  // Each reply in the order it arrives: "gone" (no answer at all), "http" (an HTTP error: the
  // sidecar is there) or a level.
  const cases = [
    [["gone", "gone"], 0],
    [["gone", "gone", "gone"], 1],
    [["gone", "gone", "gone", "gone", "gone", "gone", "gone"], 1],
    [["gone", "gone", 0.2, "gone", "gone"], 0],
    [["gone", "http", "gone", "gone"], 0],
    [["http", "http", "http", "http"], 0],
    [[0.4, "gone", "gone", "gone", 0.3], 1],
  ];
  for (const [replies, reports] of cases) {
    await t.test(JSON.stringify(replies), async () => {
      const r = rig();
      replies.forEach(() => r.tick());
      await settle();
      // Answered from the last request sent to the first: arrival order is what counts.
      for (const [i, answer] of replies.entries()) {
        const request = r.requests[replies.length - 1 - i];
        if (answer === "gone") request.reject(new SidecarEndedError(new TypeError("Load failed")));
        else if (answer === "http") request.reject(new Error("Sidecar request failed"));
        else request.resolve({ level: answer });
        await settle();
      }
      assert.equal(r.ended, reports);
      r.stop();
    });
  }
});

test("after stop, failures report nothing", async () => {
  const r = rig();
  r.tick();
  r.tick();
  r.tick();
  await settle();
  r.stop();
  for (const request of r.requests) request.reject(new SidecarEndedError(new TypeError("Load failed")));
  await settle();
  assert.equal(r.ended, 0);
});
