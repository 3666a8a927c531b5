// The page's only road to the native side. The shell places its bridge object into every page it
// serves before the page's script runs; nothing else in the page touches that object.

// Name of the global that the shell's document-start script defines.
export const BRIDGE_GLOBAL = '__QUILLBAY__';

// Sends one command with its argument object (an empty object when none is given) and resolves
// with the command's JSON result or rejects with its error: for the program's own commands the
// plain error string, for a failure inside the shell the shell's own text. The call never throws:
// even a page shown outside the shell, where the bridge is missing, gets a rejection.
export async function invoke(command, args, options) {
  const bridge = globalThis[BRIDGE_GLOBAL];
  if (bridge === null || typeof bridge !== 'object' || typeof bridge.invoke !== 'function') {
    throw new Error('The native bridge is not available');
  }
  return bridge.invoke(command, args ?? {}, options);
}

// The event the shell sends the page's window when the program is asked to end (its window
// closed, SIGTERM or SIGINT). Its `detail.waitUntil(promise)` hands the shell work to wait for
// before the program ends; the shell waits a bounded time, then ends the program anyway.
export const EXIT_REQUEST_EVENT = 'quillbay-exit-requested';

// Runs `work` (returning a promise) on the shell's exit request and has the shell wait for it.
// Gives the function that stops listening.
export function onExitRequest(work) {
  const listener = (event) => {
    const waitUntil = event?.detail?.waitUntil;
    const done = Promise.resolve().then(work);
    if (typeof waitUntil === 'function') waitUntil(done);
  };
  window.addEventListener(EXIT_REQUEST_EVENT, listener);
  return () => window.removeEventListener(EXIT_REQUEST_EVENT, listener);
}
