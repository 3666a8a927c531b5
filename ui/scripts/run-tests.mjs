// Runs the page's tests with node's own test runner: every *.test.mjs and *.test.jsx under test/,
// or the files given as arguments, with the JSX and package hooks of test/support/register.mjs.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function testFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'support' ? [] : testFiles(full);
    return /\.test\.(mjs|jsx)$/.test(entry.name) ? [full] : [];
  });
}

const files = process.argv.length > 2 ? process.argv.slice(2).map((f) => path.resolve(f)) : testFiles(path.join(uiDir, 'test')).sort();
if (files.length === 0) {
  console.error('run-tests: no test files found');
  process.exit(1);
}
const result = spawnSync(
  process.execPath,
  ['--import', path.join(uiDir, 'test/support/register.mjs'), '--test', ...files],
  { stdio: 'inherit', cwd: uiDir },
);
process.exit(result.status ?? 1);
