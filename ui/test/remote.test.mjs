import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import * as remote from '../src/lib/remote.js';
import { TEST_REMOTE_BASE } from './support/register.mjs';
import { installFetch } from './support/fake-fetch.mjs';

let fetchCalls;
afterEach(() => {
  fetchCalls?.restore();
  fetchCalls = undefined;
});

test('the base address is the build-time constant', () => {
  assert.equal(remote.remoteBaseUrl, TEST_REMOTE_BASE);
});

test('endpoint functions: method, address without a doubled slash, headers and body key order', async () => {
  const cases = [
    ['apiRegister', ['ana@example.com', 'secret-pass', 'ABC123'], 'POST', '/api/register', null,
      { email: 'ana@example.com', password: 'secret-pass', referralCode: 'ABC123' }],
    ['apiLogin', ['ana@example.com', ' pass word ', 'fp-0011'], 'POST', '/api/login', null,
      { email: 'ana@example.com', password: ' pass word ', device_fingerprint: 'fp-0011' }],
    ['apiMe', ['tok-1'], 'GET', '/api/me', 'tok-1', undefined],
    ['apiLogout', ['tok-1'], 'POST', '/api/logout', 'tok-1', undefined],
    ['apiAnalyze', ['tok-1', 'd4e5f6', 'The whole transcript.'], 'POST', '/api/analyze', 'tok-1',
      { sessionId: 'd4e5f6', transcriptText: 'The whole transcript.' }],
  ];
  for (const [fn, args, method, path, token, body] of cases) {
    fetchCalls = installFetch(() => ({ status: 200, body: '{"token":"t","email":"ana@example.com"}' }));
    assert.deepEqual(await remote[fn](...args), { token: 't', email: 'ana@example.com' }, fn);
    const [url, init] = fetchCalls[0];
    assert.equal(url, `http://127.0.0.1:8788/quillbay${path}`, fn);
    assert.ok(!url.includes('quillbay//'), fn);
    assert.equal(init.method, method, fn);
    const headers = { 'Content-Type': 'application/json' };
    if (token !== null) headers.Authorization = `Bearer ${token}`;
    assert.deepEqual(init.headers, headers, fn);
    if (body === undefined) {
      assert.ok(!('body' in init), `${fn}: no body`);
    } else {
      assert.equal(init.body, JSON.stringify(body), fn);
      assert.deepEqual(Object.keys(JSON.parse(init.body)), Object.keys(body), `${fn}: key order`);
    }
    fetchCalls.restore();
  }
  fetchCalls = undefined;
});

test('the bearer header goes only with a non-empty token', async () => {
  for (const [token, authorization] of [['abc', 'Bearer abc'], ['', undefined], [null, undefined], [undefined, undefined]]) {
    fetchCalls = installFetch(() => ({ status: 200, body: '{}' }));
    await remote.apiRequest('/api/me', 'GET', undefined, token);
    assert.equal(fetchCalls[0][1].headers.Authorization, authorization, String(token));
    assert.equal(fetchCalls[0][1].headers['Content-Type'], 'application/json');
    fetchCalls.restore();
  }
  fetchCalls = undefined;
});

test('refused requests become ApiError with code, message, status and data', async () => {
  const unreadable = new TypeError('body stream already read');
  const cases = [
    // status, body, code, message, data
    [409, '{"error":"EMAIL_TAKEN","message":"Email already registered"}', 'EMAIL_TAKEN', 'Email already registered',
      { error: 'EMAIL_TAKEN', message: 'Email already registered' }],
    [409, '{"error":"EMAIL_TAKEN"}', 'EMAIL_TAKEN', 'EMAIL_TAKEN', { error: 'EMAIL_TAKEN' }],
    [400, '{"error":"INVALID_EMAIL","message":null}', 'INVALID_EMAIL', 'INVALID_EMAIL', { error: 'INVALID_EMAIL', message: null }],
    [400, '{"error":null,"message":"Bad input"}', 'UNKNOWN_ERROR', 'Bad input', { error: null, message: 'Bad input' }],
    [400, '{"error":"X","message":""}', 'X', '', { error: 'X', message: '' }],
    [500, '', 'UNKNOWN_ERROR', 'Request failed', {}],
    [502, '<html>Bad gateway</html>', 'UNKNOWN_ERROR', 'Request failed', {}],
    [500, 'null', 'UNKNOWN_ERROR', 'Request failed', {}],
    [500, '42', 'UNKNOWN_ERROR', 'Request failed', 42],
    [500, '"Internal error"', 'UNKNOWN_ERROR', 'Request failed', 'Internal error'],
    [503, unreadable, 'UNKNOWN_ERROR', 'Request failed', {}],
    [401, '{}', 'UNKNOWN_ERROR', 'Request failed', {}],
    [300, '{"error":"MOVED"}', 'MOVED', 'MOVED', { error: 'MOVED' }],
  ];
  for (const [status, body, code, message, data] of cases) {
    fetchCalls = installFetch(() => ({ status, body }));
    const label = `${status} ${String(body)}`;
    await assert.rejects(remote.apiMe('tok'), (error) => {
      assert.ok(error instanceof remote.ApiError, label);
      assert.ok(error instanceof Error, label);
      assert.equal(error.name, 'Error', label);
      assert.equal(error.code, code, label);
      assert.equal(error.message, message, label);
      assert.equal(error.status, status, label);
      assert.deepEqual(error.data, data, label);
      assert.equal(String(error), message === '' ? 'Error' : `Error: ${message}`, label);
      return true;
    });
    fetchCalls.restore();
  }
  fetchCalls = undefined;
});

test('successful replies that cannot be read, or are null, resolve with an empty object', async () => {
  for (const body of ['', 'not json', 'null', new TypeError('reset')]) {
    fetchCalls = installFetch(() => ({ status: 200, body }));
    assert.deepEqual(await remote.apiLogout('tok'), {}, String(body));
    fetchCalls.restore();
  }
  fetchCalls = undefined;
});

test('any other JSON reply resolves as parsed', async () => {
  for (const [body, reply] of [['3', 3], ['"ok"', 'ok'], ['[]', []], ['true', true]]) {
    fetchCalls = installFetch(() => ({ status: 200, body }));
    assert.deepEqual(await remote.apiLogout('tok'), reply, body);
    fetchCalls.restore();
  }
  fetchCalls = undefined;
});

test('a network failure is the web view\'s own error, not an ApiError', async () => {
  const original = globalThis.fetch;
  globalThis.fetch = async () => {
    throw new TypeError('Load failed');
  };
  try {
    await assert.rejects(remote.apiLogin('a@b.c', 'password1', 'fp'), (error) =>
      !(error instanceof remote.ApiError) && String(error) === 'TypeError: Load failed');
  } finally {
    globalThis.fetch = original;
  }
});
