// Names, topics, transcripts, analyses and server messages come from outside the page; they are
// always shown as text. No page code may hand a string to the HTML parser.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { uiDir } from './support/page.mjs';

const HTML_SINKS = [
  /dangerouslySetInnerHTML/,
  /\.innerHTML\b/,
  /\.outerHTML\b/,
  /insertAdjacentHTML/,
  /document\.write/,
  /createContextualFragment/,
  /DOMParser/,
  /setHTMLUnsafe/,
  /srcdoc/i,
  /\beval\s*\(/,
  /new\s+Function\s*\(/,
];

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(full);
    return /\.(jsx?|mjs)$/.test(entry.name) ? [full] : [];
  });
}

test('no page code parses text as HTML', () => {
  const files = sourceFiles(path.join(uiDir, 'src'));
  assert.ok(files.length >= 6, 'the page sources are found');
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    for (const sink of HTML_SINKS) {
      assert.doesNotMatch(text, sink, `${path.relative(uiDir, file)} uses ${sink}`);
    }
  }
});
