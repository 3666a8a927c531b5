// A stand-in for the shell's page-side bridge: records every call and answers with `answer`.
import { BRIDGE_GLOBAL } from '../../src/lib/bridge.js';

export function installBridge(answer = () => null) {
  const calls = [];
  globalThis[BRIDGE_GLOBAL] = {
    invoke(...args) {
      calls.push(args);
      return Promise.resolve().then(() => answer(...args));
    },
  };
  return calls;
}

export function removeBridge() {
  delete globalThis[BRIDGE_GLOBAL];
}
