import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { pageBuildOptions } from '../scripts/build-options.mjs';
import { BRIDGE_GLOBAL } from '../src/lib/bridge.js';
import { nodeModules } from './support/register.mjs';
import { installDom } from './support/dom.mjs';
import { builtPage, runBuild, uiDir } from './support/page.mjs';

const page = builtPage();
const window = installDom();
const parse = (html, type = 'text/html') => new window.DOMParser().parseFromString(html, type);

const scriptFile = page.files.find((f) => /^assets\/index-[0-9a-f]{8}\.js$/.test(f));
const styleFile = page.files.find((f) => /^assets\/index-[0-9a-f]{8}\.css$/.test(f));

test('the page folder holds the document, one script, one style sheet and two SVG images', () => {
  assert.ok(scriptFile && styleFile);
  assert.deepEqual(page.files, ['assets/' + path.basename(scriptFile), 'assets/' + path.basename(styleFile),
    'index.html', 'quillbay-logo.svg', 'quillbay.svg'].sort());
  for (const file of [scriptFile, styleFile]) {
    const hash = createHash('sha256').update(page.read(file)).digest('hex').slice(0, 8);
    assert.equal(path.basename(file), `index-${hash}${path.extname(file)}`, `${file} is named by its content`);
  }
  for (const svg of ['quillbay.svg', 'quillbay-logo.svg']) {
    const doc = parse(page.read(svg).toString('utf8'), 'image/svg+xml');
    assert.equal(doc.documentElement.tagName.toLowerCase(), 'svg', svg);
    assert.ok(doc.documentElement.getAttribute('viewBox'), svg);
  }
});

test('the page document: language, head in its exact order, an empty root', () => {
  const html = page.read('index.html').toString('utf8');
  assert.match(html, /^<!doctype html>\n/i);
  const doc = parse(html);
  assert.equal(doc.documentElement.getAttribute('lang'), 'en');
  assert.equal(doc.title, 'Quillbay');
  const head = [...doc.head.children].map((el) => [
    el.tagName.toLowerCase(),
    Object.fromEntries([...el.attributes].map((a) => [a.name, a.value])),
  ]);
  assert.deepEqual(head, [
    ['meta', { charset: 'UTF-8' }],
    ['link', { rel: 'icon', type: 'image/svg+xml', href: '/quillbay.svg' }],
    ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1.0' }],
    ['title', {}],
    ['script', { type: 'module', crossorigin: '', src: `/${scriptFile}` }],
    ['link', { rel: 'stylesheet', crossorigin: '', href: `/${styleFile}` }],
  ]);
  assert.equal(doc.head.querySelector('title').textContent, 'Quillbay');
  assert.equal(doc.head.querySelector('script').textContent, '');
  const body = [...doc.body.childNodes].filter((n) => !(n.nodeType === 3 && n.textContent.trim() === ''));
  assert.equal(body.length, 1);
  assert.equal(body[0].tagName.toLowerCase(), 'div');
  assert.deepEqual([...body[0].attributes].map((a) => [a.name, a.value]), [['id', 'root']]);
  assert.equal(body[0].childNodes.length, 0);
  assert.ok(existsSync(path.join(page.dir, 'quillbay.svg')), 'the icon link names a file of the page');
});

test('the remote base address is a build-time constant of the bundle', async () => {
  const esbuild = createRequire(path.join(nodeModules, 'package.json'))('esbuild');
  const base = 'https://api.quillbay.example/quillbay';
  const options = pageBuildOptions({ uiDir, nodeModules, remoteBase: base, outdir: tmpdir() });
  const { outputFiles } = await esbuild.build({ ...options, entryPoints: { remote: 'src/lib/remote.js' } });
  const code = outputFiles[0].text;
  assert.ok(!code.includes('__QUILLBAY_REMOTE_BASE_URL__'), 'no placeholder left');
  const bundled = await import(`data:text/javascript,${encodeURIComponent(code)}`);
  assert.equal(bundled.remoteBaseUrl, base);

  const script = page.read(scriptFile).toString('utf8');
  assert.ok(!script.includes('__QUILLBAY_REMOTE_BASE_URL__'), 'no placeholder left in the page');
  if (script.includes('/api/me')) assert.ok(script.includes(JSON.stringify(page.remoteBase)), 'the page calls the address it was built with');
  for (const storage of ['localStorage', 'sessionStorage', 'document.cookie', 'indexedDB', 'caches.open']) {
    assert.ok(!script.includes(storage), `the page keeps nothing in ${storage}`);
  }
});

test('outside the shell the page mounts on #root and stays on the loading display', async () => {
  delete globalThis[BRIDGE_GLOBAL];
  document.body.replaceChildren();
  const root = document.createElement('div');
  root.id = 'root';
  document.body.appendChild(root);
  await import(pathToFileURL(path.join(page.dir, scriptFile)).href);
  const screen = root.firstElementChild;
  assert.equal(root.children.length, 1);
  assert.equal(screen.className, 'centered-screen');
  assert.equal(screen.children.length, 1);
  assert.equal(screen.firstElementChild.tagName, 'P');
  assert.equal(screen.firstElementChild.className, 'muted');
  assert.equal(screen.textContent, 'Loading...');
  await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(root.textContent, 'Loading...', 'a rejected configuration read keeps the loading display');
});

test('the build is reproducible and refuses a remote base that is not https or loopback', () => {
  const base = 'https://api.quillbay.example/quillbay';
  const first = mkdtempSync(path.join(tmpdir(), 'quillbay-page-a-'));
  const second = mkdtempSync(path.join(tmpdir(), 'quillbay-page-b-'));
  for (const dir of [first, second]) assert.equal(runBuild(dir, base).status, 0);
  assert.equal(readFileSync(path.join(first, 'index.html'), 'utf8'), readFileSync(path.join(second, 'index.html'), 'utf8'));
  assert.ok(readFileSync(path.join(first, 'index.html'), 'utf8').includes('/assets/index-'));

  for (const refused of ['http://api.quillbay.example/quillbay', 'https://api.quillbay.example/quillbay/']) {
    const dir = mkdtempSync(path.join(tmpdir(), 'quillbay-page-c-'));
    const result = runBuild(dir, refused);
    assert.notEqual(result.status, 0, refused);
    assert.match(result.stderr, /base address/, refused);
    assert.ok(!existsSync(path.join(dir, 'index.html')), `${refused}: nothing is built`);
  }
});

test('a build into a used folder leaves exactly its own files, and stops at files it does not own', (t) => {
  const scratch = (name) => {
    const dir = mkdtempSync(path.join(tmpdir(), `quillbay-page-${name}-`));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    return dir;
  };
  const listed = (dir) => readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(dir, path.join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
  const fresh = scratch('fresh');
  assert.equal(runBuild(fresh).status, 0);

  const used = scratch('used');
  mkdirSync(path.join(used, 'assets'));
  for (const stale of ['assets/index-deadbeef.js', 'assets/index-0badf00d.css', 'old-icon.svg', 'index.html']) {
    writeFileSync(path.join(used, stale), 'left by an earlier build');
  }
  assert.equal(runBuild(used).status, 0);
  assert.deepEqual(listed(used), listed(fresh));
  assert.equal(readFileSync(path.join(used, 'index.html'), 'utf8'), readFileSync(path.join(fresh, 'index.html'), 'utf8'));

  // A foreign file, and what the refusal names: the file, or the folder that holds it.
  for (const [foreign, named] of [['notes.txt', 'notes.txt'], ['assets/index.js.map', 'assets/index.js.map'],
    ['fonts/a.woff2', 'fonts']]) {
    const dir = scratch('foreign');
    mkdirSync(path.dirname(path.join(dir, foreign)), { recursive: true });
    writeFileSync(path.join(dir, foreign), 'not the page build\'s');
    writeFileSync(path.join(dir, 'old-icon.svg'), 'left by an earlier build');
    const result = runBuild(dir);
    assert.notEqual(result.status, 0, foreign);
    assert.match(result.stderr, /files that no page build writes/, foreign);
    assert.ok(result.stderr.includes(path.join(dir, named)), foreign);
    assert.deepEqual(listed(dir), [foreign, 'old-icon.svg'].sort(), `${foreign}: nothing removed, nothing built`);
  }
});
