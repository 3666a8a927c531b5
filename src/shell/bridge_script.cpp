// The script the shell injects into the top frame of every page before the page's own scripts
// run. It defines window.__QUILLBAY__ with one operation, invoke(name, args, options), which
// posts the call to the native side and returns a promise of the answer.
#include "shell/bridge.hpp"

namespace quillbay::shell {

namespace {

// The own-property guard keeps a second injection from redefining the bridge. Without WebKit's
// quillbay message handler, post stays null and every invoke rejects. A typed array is sent as
// only the bytes it views, so a view into a larger buffer sends just its byteOffset to byteLength
// slice. The property is frozen, non-enumerable, non-writable and non-configurable, so page
// scripts cannot replace invoke. A post that resolves means the shell dropped the call, so the
// promise is rejected instead.
constexpr std::string_view kScript = R"JS((() => {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUILLBAY__")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.quillbay;
  const post = channel ? channel.postMessage.bind(channel) : null;

  function encode(cmd, args, options) {
    const message = { cmd: String(cmd) };
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer
        ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message.bytes = Array.from(view);
    } else {
      message.payload = args === undefined ? {} : args;
    }
    if (options !== undefined) message.options = options;
    return JSON.stringify(message);
  }

  // The shell answers every call through the text of the reply's error outcome: "1" + the
  // result's JSON or "0" + the error's JSON. A reply resolved instead is WebKit's own answer to a
  // call that the shell dropped; any other text is a failure of WebKit's.
  function settle(text, resolve, reject) {
    const outcome = text.charAt(0);
    if (outcome !== "1" && outcome !== "0") {
      reject(text);
      return;
    }
    let value;
    try {
      value = JSON.parse(text.slice(1));
    } catch (error) {
      reject(String(error && error.message ? error.message : error));
      return;
    }
    if (outcome === "1") resolve(value);
    else reject(value);
  }

  function invoke(cmd, args, options) {
    return new Promise((resolve, reject) => {
      if (!post) {
        reject("The native bridge is not available");
        return;
      }
      let text;
      try {
        text = encode(cmd, args, options);
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      post(text).then(
        () => reject("The command ended without an answer"),
        (error) => settle(String(error && error.message !== undefined ? error.message : error),
                          resolve, reject));
    });
  }

  Object.defineProperty(window, "__QUILLBAY__", {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
)JS";

// Runs as the body of an async function. Listeners must call detail.waitUntil during the dispatch,
// because dispatchEvent is synchronous and waits is read right after it. Promise.resolve lets
// plain values count too, and allSettled lets a rejected wait still end in true.
constexpr std::string_view kExitRequestScript = R"JS("use strict";
const waits = [];
const detail = Object.freeze({ waitUntil(work) { waits.push(Promise.resolve(work)); } });
window.dispatchEvent(new CustomEvent("quillbay-exit-requested", { detail }));
return Promise.allSettled(waits).then(() => true);
)JS";

}  // namespace

// Both accessors return views of constant literals that last for the whole program.
std::string_view bridge_script() { return kScript; }

std::string_view exit_request_script() { return kExitRequestScript; }

}  // namespace quillbay::shell
