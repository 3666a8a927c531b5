// The built page the tests look at: the folder CMake built (QUILLBAY_PAGE_DIR), or a fresh build
// into a temporary folder when the tests run on their own.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { nodeModules } from './register.mjs';

export const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const buildScript = path.join(uiDir, 'scripts', 'build.mjs');

// Runs the build script; returns { status, stdout, stderr }.
export function runBuild(outdir, remoteBase) {
  const args = [buildScript, '--outdir', outdir, '--node-modules', nodeModules];
  if (remoteBase !== undefined) args.push('--remote-base', remoteBase);
  return spawnSync(process.execPath, args, { encoding: 'utf8' });
}

let cached;

// { dir, remoteBase, files: relative paths sorted, read(rel) -> Buffer }
export function builtPage() {
  if (cached) return cached;
  let dir = process.env.QUILLBAY_PAGE_DIR;
  let remoteBase = process.env.QUILLBAY_REMOTE_BASE_URL;
  if (!dir) {
    dir = mkdtempSync(path.join(tmpdir(), 'quillbay-page-'));
    remoteBase = 'http://127.0.0.1:8788/quillbay';
    const result = runBuild(dir, remoteBase);
    if (result.status !== 0) throw new Error(`page build failed: ${result.stderr}`);
  }
  if (!remoteBase) throw new Error('QUILLBAY_REMOTE_BASE_URL must name the address the page was built with');
  const files = [];
  const walk = (rel) => {
    for (const entry of readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const child = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(child);
      else files.push(child);
    }
  };
  walk('');
  files.sort();
  cached = { dir, remoteBase, files, read: (rel) => readFileSync(path.join(dir, rel)) };
  return cached;
}
