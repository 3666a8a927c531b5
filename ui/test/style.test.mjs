import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { parseCss, ruleIndex } from './support/css.mjs';
import { builtPage, uiDir } from './support/page.mjs';

const source = parseCss(readFileSync(path.join(uiDir, 'src/styles/index.css'), 'utf8'));
const page = builtPage();
const builtName = page.files.find((f) => /^assets\/index-[0-9a-f]{8}\.css$/.test(f));
const built = parseCss(page.read(builtName).toString('utf8'));

// Token, light value, dark value.
const TOKENS = [
  ['--bg', '#f6f6fb', '#131318'],
  ['--bg-elevated', '#ffffff', '#1c1c24'],
  ['--bg-subtle', '#eef0f7', '#24242e'],
  ['--bg-hover', '#f1f2f9', '#292933'],
  ['--border', '#e3e4ee', '#313140'],
  ['--border-strong', '#d2d4e3', '#3d3d4d'],
  ['--text', '#16161f', '#f2f2f7'],
  ['--text-muted', '#6b6b7d', '#a1a1b2'],
  ['--text-faint', '#9797a8', '#77778a'],
  ['--primary', '#5b5bf5', '#8484ff'],
  ['--primary-hover', '#4747dd', '#9d9dff'],
  ['--primary-text', '#ffffff', '#ffffff'],
  ['--primary-soft', '#eeeeff', '#292960'],
  ['--primary-soft-text', '#4747dd', '#b3b3ff'],
  ['--danger', '#e5484d', '#f7767a'],
  ['--danger-soft', '#fdeceb', '#3a2023'],
  ['--danger-text', '#c22a30', '#ff9a9d'],
  ['--success', '#16a34a', '#4ade80'],
  ['--success-soft', '#e9f9ef', '#16301f'],
  ['--success-text', '#0f7f3a', '#7ee6a4'],
  ['--info', '#2563eb', '#5b93f7'],
  ['--info-soft', '#e9f0fe', '#1c2a45'],
  ['--info-text', '#1d4ed8', '#9cbdfb'],
  ['--shadow-sm', '0 1px 2px rgba(20, 20, 43, .06), 0 1px 1px rgba(20, 20, 43, .04)',
    '0 1px 2px rgba(0, 0, 0, .3), 0 1px 1px rgba(0, 0, 0, .24)'],
  ['--shadow-md', '0 10px 30px -8px rgba(20, 20, 43, .18)', '0 10px 30px -8px rgba(0, 0, 0, .55)'],
  ['--shadow-lg', '0 24px 60px -12px rgba(20, 20, 43, .28)', '0 24px 60px -12px rgba(0, 0, 0, .65)'],
];
const RADII = [['--radius-sm', '7px'], ['--radius-md', '11px'], ['--radius-lg', '16px'], ['--radius-full', '999px']];

const isDark = (media) => media !== null && /prefers-color-scheme:\s*dark/.test(media);
const rootRule = (sheet, dark) =>
  sheet.rules.find((rule) => rule.selectors.includes(':root') && (dark ? isDark(rule.media) : rule.media === null));

test('light and dark tokens on the root; the dark set also declares the dark colour scheme', () => {
  const light = rootRule(source, false).declarations;
  const dark = rootRule(source, true).declarations;
  for (const [name, lightValue, darkValue] of TOKENS) {
    assert.equal(light.get(name), lightValue, `${name} light`);
    assert.equal(dark.get(name), darkValue, `${name} dark`);
  }
  for (const [name, value] of RADII) {
    assert.equal(light.get(name), value, name);
    assert.ok(!dark.has(name), `${name} is the same in both schemes`);
  }
  assert.equal(light.get('color-scheme'), 'light');
  assert.equal(dark.get('color-scheme'), 'dark');
  const darkKeys = [...dark.keys()].filter((k) => k.startsWith('--')).sort();
  assert.deepEqual(darkKeys, TOKENS.map(([name]) => name).sort(), 'the dark set replaces every colour token and nothing else');
});

test('root typography', () => {
  const root = rootRule(source, false).declarations;
  const expected = {
    'font-family': 'Inter, "Segoe UI", Avenir, Helvetica, Arial, sans-serif',
    'font-size': '15px',
    'line-height': '1.5',
    'font-weight': '400',
    color: 'var(--text)',
    'background-color': 'var(--bg)',
    'font-synthesis': 'none',
    'text-rendering': 'optimizeLegibility',
    '-webkit-font-smoothing': 'antialiased',
    'text-size-adjust': '100%',
  };
  for (const [property, value] of Object.entries(expected)) assert.equal(root.get(property), value, property);
});

test('the built sheet keeps both token sets, the dark one after the light one', () => {
  const lightIndex = built.rules.indexOf(rootRule(built, false));
  const darkIndex = built.rules.indexOf(rootRule(built, true));
  assert.ok(lightIndex >= 0 && darkIndex > lightIndex);
  assert.match(rootRule(built, true).declarations.get('color-scheme'), /^dark$/);
  for (const [name] of TOKENS) assert.ok(rootRule(built, true).declarations.has(name), name);
});

test('rules that meet on one element keep the order in which the later one wins', () => {
  const pairs = [
    ['.card', '.recording-panel', 'a recording panel takes its own padding over the card\'s'],
    ['.btn:hover', '.btn-primary:hover', 'a hovered primary button takes its own colours'],
    ['.btn:hover', '.btn-danger:hover', 'a hovered danger button takes its own colours'],
    ['.btn', '.btn-primary', 'primary colours over the plain button'],
    ['.btn', '.btn-danger', 'danger text colour over the plain button'],
    ['.btn', '.btn-sm', 'small padding over the plain button'],
    ['.btn:active', '.btn:disabled', 'a disabled button does not move when pressed'],
    ['.brand-mark', '.avatar-lg', 'avatar-lg sizes a brand mark'],
    ['.avatar', '.avatar-sm', 'small avatar size'],
    ['.avatar', '.avatar-lg', 'large avatar size'],
    ['.badge', '.badge-neutral', 'badge variant colours'],
    ['.form-message', '.form-message-error', 'error message colours'],
  ];
  for (const sheet of [source, built]) {
    for (const [earlier, later, why] of pairs) {
      const a = ruleIndex(sheet, earlier);
      const b = ruleIndex(sheet, later);
      assert.ok(a >= 0 && b >= 0, `${earlier} and ${later} are in the sheet`);
      assert.ok(a < b, why);
    }
  }
  const disabled = source.rules[ruleIndex(source, '.btn:disabled')].declarations;
  assert.equal(disabled.get('opacity'), '0.55');
  assert.equal(disabled.get('cursor'), 'not-allowed');
  assert.equal(disabled.get('transform'), 'none');
  assert.equal(source.rules[ruleIndex(source, '.btn:active')].declarations.get('transform'), 'translateY(1px)');
});

test('animations: the dialog fade, the recording pulse and the spinner', () => {
  const frames = (name) => new Map(source.keyframes.get(name).map((r) => [r.selectors.join(','), r.declarations]));
  const fade = frames('modal-fade-in');
  assert.equal(fade.get('from').get('opacity'), '0');
  assert.equal(fade.get('to').get('opacity'), '1');
  const pulse = frames('pulse');
  assert.equal(pulse.get('0%,100%').get('opacity'), '1');
  assert.equal(pulse.get('0%,100%').get('transform'), 'scale(1)');
  assert.equal(pulse.get('50%').get('opacity'), '0.45');
  assert.equal(pulse.get('50%').get('transform'), 'scale(0.8)');
  assert.equal(frames('spin').get('to').get('transform'), 'rotate(360deg)');
  const uses = [
    ['.modal-overlay', 'modal-fade-in 0.12s ease-out'],
    ['.recording-dot.pulsing', 'pulse 1.4s ease-in-out infinite'],
    ['.spinner', 'spin 0.7s linear infinite'],
  ];
  for (const [selector, animation] of uses) {
    assert.equal(source.rules[ruleIndex(source, selector)].declarations.get('animation'), animation, selector);
  }
  for (const name of ['modal-fade-in', 'pulse', 'spin']) assert.ok(built.keyframes.has(name), `built sheet has ${name}`);
});

test('every class the screens use has a rule', () => {
  const classes = `app-shell topbar brand brand-mark content content-inner centered-screen page-title
    section-title muted text-sm back-link back-link-label card card-header stack stack-sm divider btn btn-primary
    btn-danger btn-block btn-sm field form-row form-row-compact form-message form-message-error
    form-message-info list list-row list-row-click list-row-body list-row-title list-row-chevron
    list-row-delete empty-state avatar avatar-sm avatar-lg badge badge-neutral badge-info
    badge-primary badge-success badge-danger user-menu user-menu-trigger user-menu-email
    user-menu-panel user-menu-header user-menu-header-text user-menu-header-email user-menu-divider
    dropdown-overlay modal-overlay modal-card modal-actions auth-card auth-brand auth-tabs auth-tab
    auth-form recording-panel recording-timer recording-dot pulsing recording-controls
    level-meter-wrap details-card details-chevron details-body prose spinner active`.split(/\s+/);
  const selectors = built.rules.flatMap((rule) => rule.selectors).join(' ');
  for (const name of classes) {
    assert.match(selectors, new RegExp(`\\.${name}(?![\\w-])`), name);
  }
});

test('one line of text, cut with an ellipsis: list rows and the account menu', () => {
  for (const selector of ['.list-row-title', '.user-menu-email', '.user-menu-header-email']) {
    const d = source.rules[ruleIndex(source, selector)].declarations;
    assert.equal(d.get('white-space'), 'nowrap', selector);
    assert.equal(d.get('overflow'), 'hidden', selector);
    assert.equal(d.get('text-overflow'), 'ellipsis', selector);
  }
  assert.equal(source.rules[ruleIndex(source, '.badge')].declarations.get('text-transform'), 'uppercase');
  assert.equal(source.rules[ruleIndex(source, '.details-card[open] .details-chevron')].declarations.get('transform'), 'rotate(90deg)');
});

test('long names stay inside the window: titles wrap anywhere, the back link ends in an ellipsis', () => {
  for (const selector of ['.page-title', '.section-title']) {
    assert.equal(source.rules[ruleIndex(source, selector)].declarations.get('overflow-wrap'), 'anywhere', selector);
  }
  const back = source.rules[ruleIndex(source, '.back-link')].declarations;
  assert.equal(back.get('max-width'), '100%', 'the back link is never wider than its column');
  const label = source.rules[ruleIndex(source, '.back-link-label')].declarations;
  assert.equal(label.get('white-space'), 'nowrap');
  assert.equal(label.get('overflow'), 'hidden');
  assert.equal(label.get('text-overflow'), 'ellipsis');
  assert.equal(label.get('min-width'), '0');
});
