import assert from 'node:assert/strict';
import { test } from 'node:test';
import { ChevronLeftIcon, ChevronRightIcon, TrashIcon } from '../src/lib/icons.jsx';
import { mount } from './support/dom.mjs';

const cases = [
  [ChevronLeftIcon, 16, ['M15 6l-6 6 6 6']],
  [ChevronRightIcon, 18, ['M9 6l6 6-6 6']],
  [TrashIcon, 16, ['M3 6h18', 'M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2',
    'M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6', 'M10 11v6M14 11v6']],
];

test('the three line icons: 24 x 24 view box, stroked in the text colour, their paths in order', async () => {
  for (const [Icon, defaultSize, paths] of cases) {
    for (const [props, size] of [[{}, defaultSize], [{ size: 16, className: 'details-chevron' }, 16]]) {
      const view = await mount(<Icon {...props} />);
      const svg = view.container.querySelector('svg');
      const attrs = {
        viewBox: '0 0 24 24', fill: 'none', stroke: 'currentColor', 'stroke-width': '2',
        'stroke-linecap': 'round', 'stroke-linejoin': 'round', width: String(size), height: String(size),
      };
      for (const [name, value] of Object.entries(attrs)) assert.equal(svg.getAttribute(name), value, `${Icon.name} ${name}`);
      assert.equal(svg.getAttribute('class'), props.className ?? null);
      assert.deepEqual([...svg.querySelectorAll('path')].map((p) => p.getAttribute('d')), paths);
      await view.unmount();
    }
  }
});
