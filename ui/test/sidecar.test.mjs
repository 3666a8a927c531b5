import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import * as sidecar from '../src/lib/sidecar.js';
import { installBridge, removeBridge } from './support/fake-bridge.mjs';
import { installFetch } from './support/fake-fetch.mjs';
import { mockTimeouts } from './support/timers.mjs';

const PORT = 4567;
const BASE = `http://127.0.0.1:${PORT}`;
let fetchCalls;

afterEach(() => {
  removeBridge();
  fetchCalls?.restore();
  fetchCalls = undefined;
});

// Lets every pending promise step run (setImmediate is not among the faked timers).
const settle = () => new Promise((resolve) => setImmediate(resolve));

function watch(promise) {
  const state = { done: false };
  promise.then(
    (value) => Object.assign(state, { done: true, value }),
    (error) => Object.assign(state, { done: true, error }),
  );
  return state;
}

// Runs sidecarBaseUrl against a bridge whose port answers come from `answers` (a value, or
// {reject}) by call number, with fake timers; returns the outcome and the virtual times of calls.
async function lookUp(t, answerFor, maxMs = 30000) {
  mockTimeouts(t);
  let now = 0;
  const times = [];
  installBridge((name) => {
    assert.equal(name, 'get_sidecar_port');
    times.push(now);
    const answer = answerFor(times.length);
    if (answer && typeof answer === 'object' && 'reject' in answer) throw answer.reject;
    return answer;
  });
  const state = watch(sidecar.sidecarBaseUrl());
  await settle();
  while (!state.done && now < maxMs) {
    t.mock.timers.tick(1);
    now += 1;
    await settle();
  }
  return { state, times, now };
}

test('no port: 100 look-ups 200 ms apart, null and 0 alike, then failure 200 ms after the last', async (t) => {
  const { state, times, now } = await lookUp(t, (n) => (n % 2 ? null : 0));
  assert.equal(times.length, 100);
  times.forEach((at, i) => assert.equal(at, i * 200, `look-up ${i + 1}`));
  assert.equal(now, times[99] + 200, 'fails when the last wait has passed, not before');
  assert.ok(state.error instanceof Error);
  assert.equal(String(state.error), 'Error: Sidecar is not available');
});

test('a port found on the third look-up resolves at once with the loopback address', async (t) => {
  const { state, times } = await lookUp(t, (n) => [null, 0, PORT][n - 1]);
  assert.deepEqual(times, [0, 200, 400]);
  assert.equal(state.value, BASE);
});

test('only null and 0 mean no port: any other answer is used as it comes', async (t) => {
  for (const [answer, base] of [[1, 'http://127.0.0.1:1'], [65535, 'http://127.0.0.1:65535'], ['4567', BASE]]) {
    const { state, times } = await lookUp(t, () => answer);
    assert.equal(times.length, 1, String(answer));
    assert.equal(state.value, base);
    t.mock.timers.reset();
  }
});

test('a rejected look-up ends the loop at once and passes on unchanged', async (t) => {
  const { state, times, now } = await lookUp(t, (n) => (n < 5 ? null : { reject: 'State not managed' }));
  assert.equal(times.length, 5);
  assert.equal(now, 800);
  assert.equal(state.error, 'State not managed');
});

test('every request asks for the port again; a restarted sidecar is found on its new port', async () => {
  let port = PORT;
  const lookups = installBridge(() => port);
  fetchCalls = installFetch(() => ({ status: 200, body: '{}' }));
  await sidecar.sidecarPauseRecording();
  port = 5000;
  await sidecar.sidecarRecordingLevel();
  assert.equal(lookups.length, 2);
  assert.equal(fetchCalls[0][0], `${BASE}/recording/pause`);
  assert.equal(fetchCalls[1][0], 'http://127.0.0.1:5000/recording/level');
});

test('endpoint functions: method, path and body', async () => {
  const dir = 'C:\\Users\\ana\\quillbay\\students\\ana__a1b2c3\\sessions\\2026-01-05T10-00__fractions__d4e5f6';
  const wav = sidecar.sessionAudioPath(dir, 'recording.wav');
  assert.equal(wav, `${dir}/recording.wav`);
  const cases = [
    ['sidecarStartRecording', [dir], 'POST', '/recording/start', { sessionDir: dir }],
    ['sidecarPauseRecording', [], 'POST', '/recording/pause', undefined],
    ['sidecarResumeRecording', [], 'POST', '/recording/resume', undefined],
    ['sidecarStopRecording', [], 'POST', '/recording/stop', undefined],
    ['sidecarRecordingLevel', [], 'GET', '/recording/level', undefined],
    ['sidecarAudioDuration', [wav], 'POST', '/audio/duration', { wavPath: wav }],
    ['sidecarTranscribe', [wav], 'POST', '/transcribe', { wavPath: wav }],
  ];
  installBridge(() => PORT);
  for (const [fn, args, method, path, body] of cases) {
    fetchCalls = installFetch(() => ({ status: 200, body: '{"durationSeconds":61.5,"level":0.5,"text":"hi"}' }));
    const reply = await sidecar[fn](...args);
    assert.deepEqual(reply, { durationSeconds: 61.5, level: 0.5, text: 'hi' }, fn);
    assert.equal(fetchCalls.length, 1, fn);
    const [url, init] = fetchCalls[0];
    assert.equal(url, BASE + path, fn);
    if (method === 'GET') {
      assert.equal(fetchCalls[0].length, 1, `${fn}: a plain GET, no headers or body of the page's own`);
    } else {
      assert.equal(init.method, 'POST', fn);
      assert.deepEqual(init.headers, { 'Content-Type': 'application/json' }, fn);
      if (body === undefined) assert.ok(!('body' in init), `${fn}: no body, header all the same`);
      else assert.equal(init.body, JSON.stringify(body), fn);
    }
    fetchCalls.restore();
  }
  fetchCalls = undefined;
});

test('the transcription request carries the folder path unchanged, mixed separators and all', async () => {
  installBridge(() => PORT);
  fetchCalls = installFetch(() => ({ status: 200, body: '{}' }));
  const wav = 'C:\\data\\ana__a1b2c3\\sessions\\s__d4e5f6/recording.wav';
  await sidecar.sidecarTranscribe(wav);
  assert.equal(JSON.parse(fetchCalls[0][1].body).wavPath, wav);
});

test('replies and errors of the sidecar', async () => {
  const unreadable = new TypeError('body stream already read');
  const cases = [
    // status, body, resolved reply or error text form
    [200, '{"durationSeconds":3.5}', { reply: { durationSeconds: 3.5 } }],
    [299, '{"level":1}', { reply: { level: 1 } }],
    [200, '', { reply: {} }],
    [200, 'OK', { reply: {} }],
    [200, 'null', { reply: {} }],
    [200, '3', { reply: 3 }],
    [200, '"done"', { reply: 'done' }],
    [200, '[1,2]', { reply: [1, 2] }],
    [200, unreadable, { reply: {} }],
    [500, '{"detail":"Microphone is busy"}', { error: 'Error: Microphone is busy' }],
    [400, '{"detail":""}', { error: 'Error' }],
    [404, '{"detail":null}', { error: 'Error: Sidecar request failed' }],
    [500, '{"error":"x"}', { error: 'Error: Sidecar request failed' }],
    [500, '', { error: 'Error: Sidecar request failed' }],
    [502, '<html>Bad gateway</html>', { error: 'Error: Sidecar request failed' }],
    [500, 'null', { error: 'Error: Sidecar request failed' }],
    [500, '7', { error: 'Error: Sidecar request failed' }],
    [500, '"Sidecar crashed"', { error: 'Error: Sidecar request failed' }],
    [500, unreadable, { error: 'Error: Sidecar request failed' }],
    [500, '{"detail":42}', { error: 'Error: 42' }],
    [300, '{"detail":"moved"}', { error: 'Error: moved' }],
    [199, '{}', { error: 'Error: Sidecar request failed' }],
  ];
  installBridge(() => PORT);
  for (const [status, body, expected] of cases) {
    fetchCalls = installFetch(() => ({ status, body }));
    for (const request of [() => sidecar.sidecarStopRecording(), () => sidecar.sidecarRecordingLevel()]) {
      const label = `${status} ${String(body)}`;
      if ('reply' in expected) {
        assert.deepEqual(await request(), expected.reply, label);
      } else {
        await assert.rejects(request(), (error) => {
          assert.ok(error instanceof Error, label);
          assert.equal(String(error), expected.error, label);
          return true;
        });
      }
    }
    fetchCalls.restore();
  }
  fetchCalls = undefined;
});

test('a request that gets no answer at all says in plain words that the sidecar has ended', async () => {
  installBridge(() => PORT);
  const original = globalThis.fetch;
  const lost = new TypeError('Load failed');
  globalThis.fetch = async () => {
    throw lost;
  };
  try {
    for (const request of [sidecar.sidecarStopRecording, sidecar.sidecarRecordingLevel,
      () => sidecar.sidecarTranscribe('/x/recording.wav'), () => sidecar.sidecarAudioDuration('/x/recording.wav')]) {
      await assert.rejects(request(), (error) => {
        assert.ok(sidecar.isSidecarEnded(error));
        assert.equal(String(error), 'The recording service has ended. Restart Quillbay; what was recorded is kept.');
        assert.equal(error.cause, lost, 'the web view\'s own error is kept as the cause');
        return true;
      });
    }
  } finally {
    globalThis.fetch = original;
  }
  // An HTTP answer, even an error, comes from a sidecar that is there; no port is no end either.
  fetchCalls = installFetch(() => ({ status: 500, body: '' }));
  await assert.rejects(sidecar.sidecarStopRecording(), (error) => !sidecar.isSidecarEnded(error));
});

test('the audio address percent-encodes the path as a URI component and sends nothing', async () => {
  installBridge(() => PORT);
  fetchCalls = installFetch(() => ({ status: 200, body: '{}' }));
  const cases = [
    ['C:\\Users\\ana\\My Sessions/recording.wav', 'C%3A%5CUsers%5Cana%5CMy%20Sessions%2Frecording.wav'],
    ['/home/ana/quillbay/s__d4e5f6/recording.webm', '%2Fhome%2Fana%2Fquillbay%2Fs__d4e5f6%2Frecording.webm'],
    ["a-b_c.d!e~f*g'h(i)j", "a-b_c.d!e~f*g'h(i)j"],
    ['Zoë?&=#%+', 'Zo%C3%AB%3F%26%3D%23%25%2B'],
  ];
  for (const [path, encoded] of cases) {
    assert.equal(await sidecar.sidecarAudioUrl(path), `${BASE}/audio/file?path=${encoded}`);
  }
  assert.equal(fetchCalls.length, 0);
});

test('the audio address fails as the port look-up fails', async () => {
  installBridge(() => {
    throw 'Command get_sidecar_port not found';
  });
  await assert.rejects(sidecar.sidecarAudioUrl('/x/recording.wav'), (error) => error === 'Command get_sidecar_port not found');
});
