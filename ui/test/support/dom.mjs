// A browser-like document for tests of components: installs happy-dom's window objects as
// globals and renders Preact trees into a fresh container.
import { Window } from 'happy-dom';
import { render } from 'preact';
import { act } from 'preact/test-utils';

// Installs the globals once per test file; returns the window.
export function installDom() {
  if (globalThis.happyDomWindow) return globalThis.happyDomWindow;
  const window = new Window({ url: 'quillbay://localhost/' });
  for (const name of [
    'window', 'document', 'navigator', 'Node', 'Element', 'HTMLElement', 'SVGElement', 'Text',
    'Event', 'KeyboardEvent', 'MouseEvent', 'InputEvent', 'SubmitEvent', 'CustomEvent',
    'DocumentFragment', 'MutationObserver', 'getComputedStyle', 'requestAnimationFrame',
    'cancelAnimationFrame',
  ]) {
    const value = window[name];
    globalThis[name] = typeof value === 'function' && /^[a-z]/.test(name) ? value.bind(window) : value;
  }
  globalThis.happyDomWindow = window;
  return window;
}

// Renders `vnode` into a new element attached to the document body. Returns the container and an
// `unmount` that removes the tree again.
export async function mount(vnode) {
  installDom();
  const container = document.createElement('div');
  document.body.appendChild(container);
  await act(() => {
    render(vnode, container);
  });
  return {
    container,
    async unmount() {
      await act(() => {
        render(null, container);
      });
      container.remove();
    },
  };
}
