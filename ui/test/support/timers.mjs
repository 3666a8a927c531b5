// Fake timeouts for a test, on every Node.js the page build takes: Node 20.11 and later enable the
// mock timers with { apis: [...] }, Node 18 with the bare list (and refuses the object).
export function mockTimeouts(t) {
  try {
    t.mock.timers.enable({ apis: ['setTimeout'] });
  } catch (error) {
    if (error?.code !== 'ERR_INVALID_ARG_TYPE') throw error;
    t.mock.timers.enable(['setTimeout']);
  }
}
