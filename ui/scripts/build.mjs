// Builds the page into one folder: index.html, assets/index-<hash>.js, assets/index-<hash>.css
// and the SVG images of public/. The hash is the first eight hex digits of the SHA-256 of the
// built file, and the page document is written from index.html with exactly those names.
//
//   node scripts/build.mjs [--outdir DIR] [--remote-base URL] [--node-modules DIR]
//
// --outdir        where the page goes (default: dist beside this folder's package.json)
// --remote-base   the remote service's base address (default: the loopback stand-in)
// --node-modules  where esbuild and preact were installed by `npm ci` (default: node_modules)
import { createHash } from 'node:crypto';
import { mkdir, readdir, readFile, rm, writeFile, copyFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { pageBuildOptions } from './build-options.mjs';
import { remoteBaseProblem } from './remote-base.mjs';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const { values: options } = parseArgs({
  options: {
    outdir: { type: 'string', default: path.join(uiDir, 'dist') },
    'remote-base': { type: 'string', default: 'http://127.0.0.1:8788/quillbay' },
    'node-modules': { type: 'string', default: path.join(uiDir, 'node_modules') },
  },
});

const remoteBase = options['remote-base'];
const problem = remoteBaseProblem(remoteBase);
if (problem !== null) {
  console.error(`build: the remote service's base address ${problem}`);
  process.exit(1);
}

const nodeModules = path.resolve(options['node-modules']);
const outdir = path.resolve(options.outdir);
const esbuild = createRequire(path.join(nodeModules, 'package.json'))('esbuild');

const contentName = (stem, bytes, ext) =>
  `${stem}-${createHash('sha256').update(bytes).digest('hex').slice(0, 8)}${ext}`;

const result = await esbuild.build(pageBuildOptions({ uiDir, nodeModules, remoteBase, outdir }));

const built = { '.js': [], '.css': [] };
for (const file of result.outputFiles) {
  const ext = path.extname(file.path);
  if (!(ext in built)) throw new Error(`build: unexpected output ${file.path}`);
  built[ext].push(file);
}
if (built['.js'].length !== 1 || built['.css'].length !== 1) {
  throw new Error('build: expected exactly one script and one style sheet');
}
const [script] = built['.js'];
const [styleSheet] = built['.css'];
const scriptName = contentName('index', script.contents, '.js');
const styleSheetName = contentName('index', styleSheet.contents, '.css');

// The page document names the two built files; each placeholder stands exactly once.
let page = await readFile(path.join(uiDir, 'index.html'), 'utf8');
for (const [placeholder, name] of [
  ['%SCRIPT%', `/assets/${scriptName}`],
  ['%STYLESHEET%', `/assets/${styleSheetName}`],
]) {
  if (page.split(placeholder).length !== 2) throw new Error(`build: index.html must hold ${placeholder} once`);
  page = page.replace(placeholder, name);
}

// The output folder must end up holding exactly this build's files, since every file in it is
// embedded into the program. What a page build writes (the page document, images at the top, the
// content-named script and style sheet under assets/) is removed first, leftovers of earlier builds
// included. Anything else stops the build: it is neither deleted (an output folder given by
// mistake loses nothing) nor left to be embedded.
const publicDir = path.join(uiDir, 'public');
const publicFiles = (await readdir(publicDir, { withFileTypes: true }))
  .filter((entry) => entry.isFile())
  .map((entry) => entry.name);
const assetsDir = path.join(outdir, 'assets');
const isOwnTopFile = (name) => name === 'index.html' || /\.svg$/.test(name) || publicFiles.includes(name);
const isOwnAsset = (name) => /^index-[0-9a-f]{8}\.(js|css)$/.test(name);

const removable = [];
const foreign = [];
await mkdir(outdir, { recursive: true });
for (const entry of await readdir(outdir, { withFileTypes: true })) {
  const full = path.join(outdir, entry.name);
  if (entry.isFile() && isOwnTopFile(entry.name)) {
    removable.push(full);
  } else if (entry.isDirectory() && entry.name === 'assets') {
    for (const asset of await readdir(full, { withFileTypes: true })) {
      const assetPath = path.join(full, asset.name);
      (asset.isFile() && isOwnAsset(asset.name) ? removable : foreign).push(assetPath);
    }
  } else {
    foreign.push(full);
  }
}
if (foreign.length > 0) {
  console.error(`build: ${outdir} holds files that no page build writes; remove them or choose ` +
    `another folder:\n  ${foreign.join('\n  ')}`);
  process.exit(1);
}
for (const file of removable) await rm(file);
await mkdir(assetsDir, { recursive: true });

await writeFile(path.join(assetsDir, scriptName), script.contents);
await writeFile(path.join(assetsDir, styleSheetName), styleSheet.contents);
for (const name of publicFiles) await copyFile(path.join(publicDir, name), path.join(outdir, name));
await writeFile(path.join(outdir, 'index.html'), page);

console.log(`page built in ${outdir}: ${scriptName} (${script.contents.length} bytes), ` +
  `${styleSheetName} (${styleSheet.contents.length} bytes)`);
