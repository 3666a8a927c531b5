import { test } from "node:test";
import assert from "node:assert/strict";
import { initials, emailInitials, formatDuration, hasDuration, errorText } from "../src/components/text.js";
import { fileExtension } from "../src/screens/session/recording.js";

test("initials of a name", () => {
  const cases = [
    ["anna maria lopez", "AM"],
    ["anna", "AN"],
    ["Li", "LI"],
    ["X", "X"],
    ["", ""],
    ["  ana   björk  ", "AB"],
    ["  ana  ", "  "], // one word: the first two characters of the untrimmed name
    ["ana\tbo", "AB"],
    ["ñandú", "ÑA"],
    ["😀x", "😀"], // two UTF-16 code units
  ];
  for (const [name, want] of cases) assert.equal(initials(name), want, JSON.stringify(name));
});

test("emailInitials of an address", () => {
  const cases = [
    ["ana@example.com", "AN"],
    ["a", "A"],
    ["", "?"],
    [null, "?"],
    [undefined, "?"],
  ];
  for (const [email, want] of cases) assert.equal(emailInitials(email), want, String(email));
});

test("formatDuration writes minutes and two-digit seconds", () => {
  const cases = [
    [0, "0:00"],
    [5, "0:05"],
    [59.9, "0:59"],
    [61, "1:01"],
    [600, "10:00"],
    [3600, "60:00"],
    [3.52, "0:03"],
  ];
  for (const [seconds, want] of cases) assert.equal(formatDuration(seconds), want, String(seconds));
});

test("a missing duration is no duration, never NaN", () => {
  for (const value of [null, undefined, NaN, "12", Infinity]) {
    assert.equal(hasDuration(value), false, String(value));
    assert.equal(formatDuration(value), "", String(value));
  }
  assert.equal(hasDuration(0), true);
});

test("errorText gives the failure's own text form", () => {
  assert.equal(errorText(new Error("Sidecar is not available")), "Error: Sidecar is not available");
  assert.equal(errorText(new Error("")), "Error");
  assert.equal(errorText("Session not found"), "Session not found");
  assert.equal(errorText(new TypeError("Load failed")), "TypeError: Load failed");
  assert.equal(errorText(Object.create(null)), "Error");
});

test("fileExtension reads a chosen file's extension as the store does", () => {
  const cases = [
    ["/home/t/Lesson 1.MP3", "mp3"],
    ["/home/t/a.b/take.Wav", "wav"],
    ["/home/t/take.webm/", "webm"],
    ["C:\\Users\\t\\Take.WEBM", "webm"],
    ["/home/t/.wav", ""],
    ["/home/t/recording", ""],
    ["/home/t/name.", ""],
    ["/home/t/a.wav/..", ""],
    ["/home/t/notes.txt", "txt"],
    ["", ""],
  ];
  for (const [path, extension] of cases) assert.equal(fileExtension(path), extension, path);
});
