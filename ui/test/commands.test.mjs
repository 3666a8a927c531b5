import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import * as commands from '../src/lib/commands.js';
import { installBridge, removeBridge } from './support/fake-bridge.mjs';

afterEach(removeBridge);

// Each wrapper, the arguments it is called with, and the exact command and argument object
// (keys in order) that must reach the bridge.
const cases = [
  ['getAppConfig', [], 'get_app_config', {}],
  ['getDeviceFingerprint', [], 'get_device_fingerprint', {}],
  ['getSidecarPort', [], 'get_sidecar_port', {}],
  ['setAuthToken', ['tok-123'], 'set_auth_token', { token: 'tok-123' }],
  ['setAuthToken', [null], 'set_auth_token', { token: null }],
  ['createStudent', ['  Ana Lima '], 'create_student', { name: '  Ana Lima ' }],
  ['listStudents', [], 'list_students', {}],
  ['deleteStudent', ['a1b2c3'], 'delete_student', { studentId: 'a1b2c3' }],
  ['createSession', ['a1b2c3', ' Fractions '], 'create_session', { studentId: 'a1b2c3', topic: ' Fractions ' }],
  ['listSessions', ['a1b2c3'], 'list_sessions', { studentId: 'a1b2c3' }],
  ['deleteSession', ['a1b2c3', 'd4e5f6'], 'delete_session', { studentId: 'a1b2c3', sessionId: 'd4e5f6' }],
  ['getSessionDir', ['a1b2c3', 'd4e5f6'], 'get_session_dir', { studentId: 'a1b2c3', sessionId: 'd4e5f6' }],
  ['updateSessionStatus', ['a1b2c3', 'd4e5f6', 'recorded', 'recording.wav', 62.5], 'update_session_status',
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', status: 'recorded', recordingFile: 'recording.wav', durationSeconds: 62.5 }],
  ['updateSessionStatus', ['a1b2c3', 'd4e5f6', 'recorded', 'recording.wav'], 'update_session_status',
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', status: 'recorded', recordingFile: 'recording.wav', durationSeconds: null }],
  ['updateSessionStatus', ['a1b2c3', 'd4e5f6', 'recorded', undefined, 0], 'update_session_status',
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', status: 'recorded', recordingFile: null, durationSeconds: 0 }],
  ['updateSessionStatus', ['a1b2c3', 'd4e5f6', 'recorded', null, null], 'update_session_status',
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', status: 'recorded', recordingFile: null, durationSeconds: null }],
  ['writeTranscript', ['a1b2c3', 'd4e5f6', 'hello there', 'base', 12.25], 'write_transcript',
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', text: 'hello there', modelUsed: 'base', durationSeconds: 12.25 }],
  ['importRecording', ['a1b2c3', 'd4e5f6', '/home/ana/Talk.MP3'], 'import_recording',
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', sourcePath: '/home/ana/Talk.MP3' }],
  ['writeAnalysis', ['a1b2c3', 'd4e5f6', 'Recap.', ['p1'], ['e1', 'e2'], 'model-x'], 'write_analysis',
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', recap: 'Recap.', problems: ['p1'], exercises: ['e1', 'e2'], deepseekModel: 'model-x' }],
  ['readTranscript', ['a1b2c3', 'd4e5f6'], 'read_transcript', { studentId: 'a1b2c3', sessionId: 'd4e5f6' }],
  ['readAnalysis', ['a1b2c3', 'd4e5f6'], 'read_analysis', { studentId: 'a1b2c3', sessionId: 'd4e5f6' }],
  ['openFileDialog', [], 'plugin:dialog|open', { options: {} }],
];

test('each wrapper sends its command with the exact argument object and key order', async () => {
  for (const [fn, args, command, expected] of cases) {
    const calls = installBridge((name) => `result of ${name}`);
    assert.equal(await commands[fn](...args), `result of ${command}`, fn);
    assert.equal(calls.length, 1, fn);
    assert.equal(calls[0][0], command, fn);
    assert.deepEqual(calls[0][1], expected, fn);
    assert.deepEqual(Object.keys(calls[0][1]), Object.keys(expected), `${fn}: key order`);
    assert.equal(calls[0][2], undefined, `${fn}: no request options`);
  }
});

test('the wrappers reach 17 native commands, all but set_data_dir, plus the file dialog', () => {
  const sent = new Set(cases.map(([, , command]) => command));
  assert.equal(sent.size, 18);
  assert.ok(!sent.has('set_data_dir'));
  assert.ok(sent.has('plugin:dialog|open'));
  const wrappers = Object.entries(commands).filter(([, value]) => typeof value === 'function');
  assert.deepEqual(new Set(cases.map(([fn]) => fn)), new Set(wrappers.map(([name]) => name)),
    'every exported wrapper is covered above');
});

test('a rejection passes through a wrapper unchanged', async () => {
  installBridge(() => {
    throw 'Session not found';
  });
  await assert.rejects(commands.readTranscript('a1b2c3', 'ffffff'), (error) => error === 'Session not found');
});

test('the audio dialog options are one audio file, read-only to the last level, sent as they stand', async () => {
  const options = commands.AUDIO_FILE_DIALOG_OPTIONS;
  assert.deepEqual(options, { multiple: false, filters: [{ name: 'Audio', extensions: ['webm', 'wav', 'mp3'] }] });
  assert.deepEqual(Object.keys(options), ['multiple', 'filters']);
  for (const part of [options, options.filters, options.filters[0], options.filters[0].extensions]) {
    assert.ok(Object.isFrozen(part));
  }
  const calls = installBridge(() => null);
  assert.equal(await commands.openFileDialog(options), null, 'a cancel resolves with null');
  assert.deepEqual(Object.keys(calls[0][1]), ['options']);
  assert.equal(calls[0][1].options, options);
});

test('the file dialog takes its options as they stand at the call and makes them read-only', async () => {
  const calls = installBridge(() => ['/a.wav', '/b.wav']);
  const given = { multiple: true, title: 'Pick' };
  assert.deepEqual(await commands.openFileDialog(given), ['/a.wav', '/b.wav']);
  await commands.openFileDialog();
  assert.equal(calls[0][1].options, given, 'the same object, not a copy with defaults');
  assert.ok(Object.isFrozen(given));
  assert.deepEqual(calls[1][1], { options: {} });
  assert.ok(Object.isFrozen(calls[1][1].options), 'the default empty object too');
});
