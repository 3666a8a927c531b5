// esbuild's settings for the page: one ES module for the web view with the component library's
// runtime first, JSX for Preact, and the remote service's base address as a build-time constant.
import path from 'node:path';

export function pageBuildOptions({ uiDir, nodeModules, remoteBase, outdir }) {
  return {
    absWorkingDir: uiDir,
    entryPoints: { index: 'src/main.jsx' },
    bundle: true,
    format: 'esm',
    platform: 'browser',
    target: ['es2020'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    jsx: 'automatic',
    jsxImportSource: 'preact',
    nodePaths: [nodeModules],
    define: { __QUILLBAY_REMOTE_BASE_URL__: JSON.stringify(remoteBase) },
    outdir: path.join(outdir, 'assets'),
    write: false,
    logLevel: 'warning',
  };
}
