// Module hooks for the page tests (see register.mjs).
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

let nodeModules;
let esbuild;

export function initialize(data) {
  nodeModules = data.nodeModules;
}

const isBare = (specifier) => !/^(\.{0,2}\/|[a-z]+:)/i.test(specifier);

// Bare names ("preact", "happy-dom") that node does not find beside the importing file are looked
// up in the installed packages' folder.
export async function resolve(specifier, context, nextResolve) {
  try {
    return await nextResolve(specifier, context);
  } catch (error) {
    if (!isBare(specifier) || error?.code !== 'ERR_MODULE_NOT_FOUND') throw error;
    const parentURL = pathToFileURL(path.join(nodeModules, 'index.mjs')).href;
    return nextResolve(specifier, { ...context, parentURL });
  }
}

export async function load(url, context, nextLoad) {
  if (url.startsWith('file:') && url.endsWith('.jsx')) {
    esbuild ??= createRequire(path.join(nodeModules, 'package.json'))('esbuild');
    const file = fileURLToPath(url);
    const { code } = await esbuild.transform(await readFile(file, 'utf8'), {
      loader: 'jsx',
      jsx: 'automatic',
      jsxImportSource: 'preact',
      format: 'esm',
      sourcefile: file,
      sourcemap: 'inline',
    });
    return { format: 'module', source: code, shortCircuit: true };
  }
  if (url.startsWith('file:') && url.endsWith('.css')) {
    // Style sheets are bundled by the build; in tests their import stands for nothing.
    return { format: 'module', source: 'export {};', shortCircuit: true };
  }
  return nextLoad(url, context);
}
