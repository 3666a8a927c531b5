import { test } from "node:test";
import assert from "node:assert/strict";
import { authErrorText, genericAuthError } from "../src/screens/authErrors.js";
import { createAccountLoader, accountRetryDelayMs, maxAccountRetries } from "../src/screens/accountLoader.js";

test("sign-in error texts for the service's codes", () => {
  const cases = [
    ["INVALID_REFERRAL_CODE", "That referral code isn't valid. Ask an existing user for theirs."],
    ["REFERRAL_CODE_REQUIRED", "A referral code is required to register."],
    ["EMAIL_TAKEN", "An account with that email already exists."],
    ["PASSWORD_TOO_SHORT", "Password must be at least 8 characters."],
    ["INVALID_EMAIL", "Please enter a valid email address."],
    ["RATE_LIMITED", "Slow down"],
    ["toString", "Slow down"],
    ["__proto__", "Slow down"],
    ["UNKNOWN_ERROR", "Slow down"],
  ];
  for (const [code, want] of cases) {
    assert.equal(authErrorText({ code, message: "Slow down" }, true), want, code);
  }
});

test("a failure that is no refusal of the service gets the generic text", () => {
  assert.equal(genericAuthError, "Something went wrong. Please try again.");
  assert.equal(authErrorText(new TypeError("Load failed"), false), genericAuthError);
  assert.equal(authErrorText("Failed to save", false), genericAuthError);
});

test("account retry delays: 1 to 4 seconds, then 5", () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 19].map(accountRetryDelayMs), [1000, 2000, 3000, 4000, 5000, 5000, 5000]);
});

// A harness around the loader: a scripted account call, a manual timer queue, and the token the
// page currently holds.
function harness(replies) {
  const h = { current: "t1", calls: [], delays: [], pending: [], accounts: [], signedOut: 0, cleared: 0 };
  h.loadMe = createAccountLoader({
    fetchMe: async (token) => {
      h.calls.push(token);
      const reply = replies(token, h.calls.length);
      if (reply instanceof Error) throw reply;
      return reply;
    },
    isUnauthorized: (e) => e.status === 401,
    isCurrent: (token) => token === h.current,
    clearStoredToken: async () => {
      h.cleared += 1;
    },
    onAccount: (me) => h.accounts.push(me),
    onSignedOut: () => {
      h.signedOut += 1;
    },
    schedule: (fn, ms) => {
      h.delays.push(ms);
      h.pending.push(fn);
    },
  });
  h.runPending = async () => {
    while (h.pending.length) await h.pending.shift()();
  };
  return h;
}

const failure = (status) => Object.assign(new Error("nope"), { status });

test("a server error retries 20 times with the back-off, then gives up", async () => {
  const h = harness(() => failure(500));
  await h.loadMe("t1", 0);
  await h.runPending();
  assert.equal(h.calls.length, maxAccountRetries + 1);
  assert.deepEqual(h.delays.slice(0, 6), [1000, 2000, 3000, 4000, 5000, 5000]);
  assert.equal(h.delays.reduce((a, b) => a + b, 0), 90000);
  assert.equal(h.cleared, 0);
  assert.deepEqual(h.accounts, []);
});

test("a 401 clears the stored token and signs out, without retrying", async () => {
  const h = harness(() => failure(401));
  await h.loadMe("t1", 0);
  assert.equal(h.cleared, 1);
  assert.equal(h.signedOut, 1);
  assert.equal(h.pending.length, 0);
});

test("a success after retries shows the account", async () => {
  const h = harness((token, n) => (n < 3 ? failure(503) : { email: "ana@example.com" }));
  await h.loadMe("t1", 0);
  await h.runPending();
  assert.deepEqual(h.accounts, [{ email: "ana@example.com" }]);
  assert.equal(h.calls.length, 3);
});

test("a retry for a token no longer held does nothing", async () => {
  // The first call fails with a network-like error and schedules a retry...
  const first = harness(() => failure(0));
  await first.loadMe("t1", 0);
  first.current = "t2"; // ...then the tutor logs out and in again with a new token.
  await first.runPending();
  assert.equal(first.calls.length, 1, "the stale retry made no call");
  // A late 401 for the old token does not clear the newer one.
  const late = harness(() => failure(401));
  const pendingCall = late.loadMe("t1", 0);
  late.current = "t2";
  await pendingCall;
  assert.equal(late.cleared, 0);
  assert.equal(late.signedOut, 0);
  // And a late success for the old token does not show the old account.
  const old = harness(() => ({ email: "old@example.com" }));
  const call = old.loadMe("t1", 0);
  old.current = "t2";
  await call;
  assert.deepEqual(old.accounts, []);
});
