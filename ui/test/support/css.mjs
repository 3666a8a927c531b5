// A small reader for the page's own style sheet (plain or minified): rules in sheet order, each
// with its selector list, declarations and enclosing at-rule, plus the keyframes blocks.

function skipComment(text, i) {
  if (text.startsWith('/*', i)) {
    const end = text.indexOf('*/', i + 2);
    return end < 0 ? text.length : end + 2;
  }
  return i;
}

// Index just after the "}" that closes the block whose "{" is at `open`.
function blockEnd(text, open) {
  let depth = 0;
  let quote = null;
  for (let i = open; i < text.length; i += 1) {
    const c = text[i];
    if (quote) {
      if (c === '\\') i += 1;
      else if (c === quote) quote = null;
    } else if (c === '"' || c === "'") quote = c;
    else if (c === '{') depth += 1;
    else if (c === '}') {
      depth -= 1;
      if (depth === 0) return i + 1;
    }
  }
  throw new Error('unbalanced braces in style sheet');
}

function declarations(body) {
  const result = new Map();
  let depth = 0;
  let start = 0;
  const parts = [];
  for (let i = 0; i <= body.length; i += 1) {
    const c = body[i];
    if (c === '(') depth += 1;
    else if (c === ')') depth -= 1;
    else if ((c === ';' && depth === 0) || i === body.length) {
      parts.push(body.slice(start, i));
      start = i + 1;
    }
  }
  for (const part of parts) {
    const colon = part.indexOf(':');
    if (colon < 0) continue;
    result.set(part.slice(0, colon).trim(), part.slice(colon + 1).trim());
  }
  return result;
}

export function parseCss(text, context = null, out = { rules: [], keyframes: new Map() }) {
  let i = 0;
  while (i < text.length) {
    const next = skipComment(text, i);
    if (next !== i) {
      i = next;
      continue;
    }
    if (/\s/.test(text[i])) {
      i += 1;
      continue;
    }
    const open = text.indexOf('{', i);
    if (open < 0) break;
    const prelude = text.slice(i, open).replace(/\/\*[\s\S]*?\*\//g, '').trim();
    const end = blockEnd(text, open);
    const inner = text.slice(open + 1, end - 1);
    if (prelude.startsWith('@media')) {
      parseCss(inner, prelude.replace(/\s+/g, ' '), out);
    } else if (prelude.startsWith('@keyframes')) {
      const frames = parseCss(inner, prelude, { rules: [], keyframes: new Map() }).rules;
      out.keyframes.set(prelude.slice('@keyframes'.length).trim(), frames);
    } else {
      out.rules.push({
        selectors: prelude.split(',').map((s) => s.trim().replace(/\s+/g, ' ')),
        declarations: declarations(inner),
        media: context,
      });
    }
    i = end;
  }
  return out;
}

// Index of the first rule whose selector list holds `selector` exactly.
export function ruleIndex(sheet, selector, media = null) {
  return sheet.rules.findIndex((rule) => rule.media === media && rule.selectors.includes(selector));
}
