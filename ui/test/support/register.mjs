// Loaded with `node --import` before every page test: lets node import the page's JSX modules
// (compiled by esbuild as the build does), resolves the page's packages from the folder where
// `npm ci` installed them, and sets the build-time constant of the remote service's address.
import { register } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// The folder `npm ci` filled: the build's own (CMake passes it) or ui/node_modules.
export const nodeModules = path.resolve(process.env.QUILLBAY_UI_NODE_MODULES ?? path.join(uiDir, 'node_modules'));

// The address the tests treat as the remote service's base (loopback, so the build accepts it).
export const TEST_REMOTE_BASE = 'http://127.0.0.1:8788/quillbay';
globalThis.__QUILLBAY_REMOTE_BASE_URL__ = TEST_REMOTE_BASE;

register('./hooks.mjs', import.meta.url, { data: { nodeModules } });
