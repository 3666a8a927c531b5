// A stand-in for the web view's fetch: records every call and answers from `reply(url, init)`,
// which gives { status, body } (body a text, or an Error to make reading the body fail).
export function installFetch(reply) {
  const calls = [];
  const original = globalThis.fetch;
  globalThis.fetch = async (...args) => {
    calls.push(args);
    const { status, body } = reply(...args);
    return {
      status,
      ok: status >= 200 && status <= 299,
      text: async () => {
        if (body instanceof Error) throw body;
        return body;
      },
    };
  };
  calls.restore = () => {
    globalThis.fetch = original;
  };
  return calls;
}
