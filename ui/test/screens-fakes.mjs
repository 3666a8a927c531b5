// Scripted neighbours for the screens' page tests: the native commands (through the shell's bridge)
// and the network (the sidecar on 127.0.0.1 and the remote service), each answered by a handler
// per name, with every call recorded. A handler may return a value, throw, or return a promise
// that the test resolves later (see `deferred`).
import { act } from 'preact/test-utils';
import { BRIDGE_GLOBAL } from '../src/lib/bridge.js';
import { mount } from './support/dom.mjs';
import { TEST_REMOTE_BASE } from './support/register.mjs';

export const SIDECAR_PORT = 47123;

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A reply of the network fake: status and a JSON body.
export const reply = (status, body) => ({ status, body });

export function installNeighbours({ commands = {}, sidecar = {}, remote = {} } = {}) {
  const log = { commands: [], sidecar: [], remote: [] };
  const native = { get_sidecar_port: () => SIDECAR_PORT, ...commands };
  globalThis[BRIDGE_GLOBAL] = {
    invoke(name, args) {
      log.commands.push({ name, args });
      return Promise.resolve().then(() => {
        const handler = native[name];
        if (!handler) throw `Command ${name} not found`;
        return handler(args);
      });
    },
  };
  const sidecarBase = `http://127.0.0.1:${SIDECAR_PORT}`;
  globalThis.fetch = async (url, init = {}) => {
    const body = init.body === undefined ? undefined : JSON.parse(init.body);
    let table;
    let path;
    let record;
    if (url.startsWith(sidecarBase)) {
      table = sidecar;
      path = url.slice(sidecarBase.length);
      record = log.sidecar;
    } else if (url.startsWith(TEST_REMOTE_BASE)) {
      table = remote;
      path = url.slice(TEST_REMOTE_BASE.length);
      record = log.remote;
    } else {
      throw new TypeError(`Load failed: ${url}`);
    }
    record.push({ path, method: init.method ?? 'GET', headers: init.headers ?? {}, body });
    const handler = table[path.split('?')[0]];
    if (!handler) throw new TypeError(`Load failed: ${url}`);
    const answer = await handler(body, init);
    const { status, body: replyBody } = answer && 'status' in answer ? answer : reply(200, answer ?? {});
    return { status, text: async () => JSON.stringify(replyBody) };
  };
  log.names = () => log.commands.map((call) => call.name).filter((name) => name !== 'get_sidecar_port');
  log.command = (name) => log.commands.filter((call) => call.name === name);
  log.paths = () => log.sidecar.map((call) => call.path).filter((path) => path !== '/recording/level');
  return log;
}

export function removeNeighbours() {
  delete globalThis[BRIDGE_GLOBAL];
  delete globalThis.fetch;
}

// The screen the running test has mounted. `clearScreen` unmounts it and removes the neighbours:
// after each test (`afterEach(clearScreen)`) and between the cases of one test.
let mounted = null;

export async function mountScreen(vnode) {
  mounted = await mount(vnode);
  return mounted;
}

// Mounts a screen and lets its first loads settle.
export async function show(vnode) {
  await mountScreen(vnode);
  await settle();
  return mounted;
}

export async function clearScreen() {
  if (mounted) await mounted.unmount();
  mounted = null;
  removeNeighbours();
}

// Lets every pending promise chain and the renders it causes run.
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  }
}

export const wait = (ms) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));

// Waits, in short steps and for at most `limitMs`, until `predicate()` holds; fails otherwise.
export async function waitFor(what, predicate, limitMs = 5000) {
  const end = Date.now() + limitMs;
  while (!predicate()) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await wait(20);
  }
}

// DOM helpers over a container.
export function buttonByText(container, text) {
  return [...container.querySelectorAll('button')].find((b) => b.textContent.trim() === text) ?? null;
}

export async function click(element) {
  if (!element) throw new Error('no such element to click');
  await act(() => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  });
  await settle();
}

export async function typeInto(input, value) {
  await act(() => {
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export async function submit(form) {
  await act(() => {
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
  await settle();
}

export const text = (container) => container.textContent;
