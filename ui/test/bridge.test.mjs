import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { BRIDGE_GLOBAL, invoke } from '../src/lib/bridge.js';
import { installBridge, removeBridge } from './support/fake-bridge.mjs';

afterEach(removeBridge);

test('invoke without a bridge rejects instead of throwing at the call', async () => {
  for (const missing of [undefined, null, {}, { invoke: 'not a function' }]) {
    if (missing === undefined) delete globalThis[BRIDGE_GLOBAL];
    else globalThis[BRIDGE_GLOBAL] = missing;
    let promise;
    assert.doesNotThrow(() => {
      promise = invoke('list_students');
    });
    await assert.rejects(promise, /native bridge is not available/);
  }
});

test('invoke hands name, argument object and options to the bridge unchanged', async () => {
  const calls = installBridge(() => ({ ok: true }));
  const args = { studentId: 'a1b2c3' };
  const options = { headers: {} };
  assert.deepEqual(await invoke('list_sessions', args, options), { ok: true });
  assert.equal(calls.length, 1);
  assert.equal(calls[0][0], 'list_sessions');
  assert.equal(calls[0][1], args, 'the same object, not a copy');
  assert.equal(calls[0][2], options);
});

test('invoke sends an empty object when no arguments are given, and no options', async () => {
  const calls = installBridge();
  await invoke('get_app_config');
  await invoke('get_app_config', null);
  for (const call of calls) {
    assert.equal(call.length, 3);
    assert.deepEqual(call[1], {});
    assert.equal(call[2], undefined);
  }
});

test('a command error comes back as the plain string the shell rejected with', async () => {
  globalThis[BRIDGE_GLOBAL] = { invoke: () => Promise.reject('Student not found') };
  await assert.rejects(invoke('delete_student', { studentId: 'ffffff' }), (error) => error === 'Student not found');
});

test('a bridge that throws at the call still gives a rejection', async () => {
  globalThis[BRIDGE_GLOBAL] = {
    invoke() {
      throw 'Command nope not found';
    },
  };
  let promise;
  assert.doesNotThrow(() => {
    promise = invoke('nope');
  });
  await assert.rejects(promise, (error) => error === 'Command nope not found');
});
