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
