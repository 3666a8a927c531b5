import { test } from "node:test";
import assert from "node:assert/strict";
import { statusLabel, statusBadgeClass } from "../src/components/status.js";
import { litBarCount, barHeight, levelBarCount } from "../src/components/levelBars.js";

test("status badges: text and variant", () => {
  const cases = [
    ["created", "New", "badge-neutral"],
    ["recorded", "Recorded", "badge-info"],
    ["transcribed", "Transcribed", "badge-primary"],
    ["analyzed", "Analyzed", "badge-success"],
    ["archived", "archived", "badge-neutral"],
    ["constructor", "constructor", "badge-neutral"],
    ["__proto__", "__proto__", "badge-neutral"],
    ["", "", "badge-neutral"],
  ];
  for (const [status, text, variant] of cases) {
    assert.equal(statusLabel(status), text, status);
    assert.equal(statusBadgeClass(status), variant, status);
  }
});

test("lit bars for an input level", () => {
  const cases = [
    [0, 0],
    [0.04, 0],
    [0.05, 1],
    [0.125, 2], // 1.5 rounds up
    [0.5, 6],
    [1, 12],
    [1.3, 12],
    [-0.2, 0],
    [undefined, 0],
    [NaN, 0],
  ];
  for (const [level, want] of cases) assert.equal(litBarCount(level), want, String(level));
});

test("bar heights grow from 8 px to 22.3 px", () => {
  assert.equal(levelBarCount, 12);
  assert.equal(barHeight(0), 8);
  assert.equal(barHeight(1), 9.3);
  assert.equal(barHeight(11), 22.3);
});
