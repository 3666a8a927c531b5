import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { h } from 'preact';
import {
  buttonByText, clearScreen, click, deferred, installNeighbours, settle, show, submit, text, typeInto,
} from './screens-fakes.mjs';
import { StudentsScreen } from '../src/screens/StudentsScreen.jsx';
import { StudentScreen } from '../src/screens/StudentScreen.jsx';

afterEach(clearScreen);

const ana = { id: 'a1b2c3', name: 'Ana Lima', created_at: 'x' };
const bo = { id: 'b2c3d4', name: 'bo', created_at: 'y' };

test('students: rows with avatar letters, and an empty state while there are none', async () => {
  let list = [];
  installNeighbours({ commands: { list_students: () => list } });
  let view = await show(h(StudentsScreen, { onSelectStudent: () => {} }));
  assert.match(text(view.container), /No students yet/);
  await view.unmount();

  list = [ana, bo, { id: 'c3d4e5', name: '<b>Eve</b> Ng', created_at: 'z' }];
  const selected = [];
  view = await show(h(StudentsScreen, { onSelectStudent: (s) => selected.push(s.id) }));
  const rows = [...view.container.querySelectorAll('.list-row')];
  assert.deepEqual(rows.map((r) => r.querySelector('.avatar').textContent), ['AL', 'BO', '<N']);
  assert.equal(rows[2].querySelector('.list-row-title').textContent, '<b>Eve</b> Ng');
  assert.equal(view.container.querySelector('.list-row b'), null);
  assert.equal(rows[1].querySelector('.list-row-delete').getAttribute('aria-label'), 'Delete bo');
  await click(rows[1].querySelector('.list-row-click'));
  assert.deepEqual(selected, ['b2c3d4']);
});

test('adding a student: blank names do nothing, the name goes as typed, failures show', async () => {
  let create = () => ({ id: 'd4e5f6', name: 'Cy', created_at: 'x' });
  const log = installNeighbours({ commands: { list_students: () => [], create_student: (args) => create(args) } });
  const selected = [];
  const view = await show(h(StudentsScreen, { onSelectStudent: (s) => selected.push(s) }));
  const input = view.container.querySelector('#student-name');
  const form = view.container.querySelector('form');
  await typeInto(input, ' \t ');
  await submit(form);
  assert.equal(log.command('create_student').length, 0);
  assert.equal(view.container.querySelector('.form-message-error'), null);

  await typeInto(input, '\u0085');
  create = () => {
    throw 'Name cannot be empty';
  };
  await submit(form);
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'Name cannot be empty');
  assert.equal(input.value, '\u0085', 'the field keeps its text');

  create = () => ({ id: 'd4e5f6', name: 'Cy', created_at: 'x' });
  await typeInto(input, '  Cy  ');
  await submit(form);
  assert.deepEqual(log.command('create_student').at(-1).args, { name: '  Cy  ' });
  assert.deepEqual(selected.map((s) => s.id), ['d4e5f6']);
  assert.equal(view.container.querySelector('.form-message-error'), null);
});

test('deleting a student: confirm dialog, busy overlay, failure keeps it open, success reloads', async () => {
  let list = [ana, bo];
  let del = deferred();
  const log = installNeighbours({
    commands: { list_students: () => list, delete_student: () => del.promise },
  });
  const view = await show(h(StudentsScreen, { onSelectStudent: () => {} }));
  await click(view.container.querySelectorAll('.list-row-delete')[0]);
  assert.equal(view.container.querySelector('.modal-card h2').textContent, 'Delete Ana Lima?');
  assert.match(view.container.querySelector('.modal-card p').textContent, /^This permanently deletes all their sessions/);
  await click(view.container.querySelector('.modal-card'));
  assert.ok(view.container.querySelector('.modal-overlay'), 'a click inside the card does not cancel');
  await click(view.container.querySelector('.modal-overlay'));
  assert.equal(view.container.querySelector('.modal-overlay'), null, 'an overlay click cancels');

  await click(view.container.querySelectorAll('.list-row-delete')[0]);
  await click(buttonByText(view.container, 'Delete'));
  assert.deepEqual(log.command('delete_student')[0].args, { studentId: 'a1b2c3' });
  assert.equal(buttonByText(view.container, 'Cancel').disabled, true);
  await click(view.container.querySelector('.modal-overlay'));
  assert.ok(view.container.querySelector('.modal-overlay'), 'no cancel while busy');
  del.reject('Student not found');
  await settle();
  assert.ok(view.container.querySelector('.modal-overlay'), 'stays open after a failure');
  assert.equal(buttonByText(view.container, 'Cancel').disabled, false);
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'Student not found');

  // The next confirmation succeeds: the dialog closes, the error clears and the list reloads.
  list = [bo];
  del = deferred();
  del.resolve(null);
  log.commands.length = 0;
  await click(buttonByText(view.container, 'Delete'));
  assert.equal(view.container.querySelector('.modal-overlay'), null);
  assert.equal(view.container.querySelector('.form-message-error'), null);
  assert.deepEqual(log.names(), ['delete_student', 'list_students']);
  assert.equal(view.container.querySelectorAll('.list-row').length, 1);
});

test('student screen: count line, badges, a new session with the topic as typed', async () => {
  const cases = [
    [[], '0 sessions'],
    [[{ id: 's1', topic: 'Fractions', status: 'created' }], '1 session'],
    [[{ id: 's1', topic: 'Fractions', status: 'analyzed' }, { id: 's2', topic: 'Decimals', status: 'odd' }], '2 sessions'],
  ];
  for (const [sessions, count] of cases) {
    installNeighbours({ commands: { list_sessions: () => sessions } });
    const view = await show(h(StudentScreen, { student: ana, onBack: () => {}, onSelectSession: () => {} }));
    assert.equal(view.container.querySelector('.page-title').textContent, 'Ana Lima');
    assert.equal(view.container.querySelector('.avatar-lg').textContent, 'AL');
    assert.equal(view.container.querySelector('p.muted').textContent, count);
    if (sessions.length === 0) assert.match(text(view.container), /No sessions yet/);
    await clearScreen();
  }
  const log = installNeighbours({
    commands: {
      list_sessions: () => [{ id: 's1', topic: 'Fractions', status: 'analyzed' }, { id: 's2', topic: 'Decimals', status: 'odd' }],
      create_session: () => ({ id: 's3', topic: 'Ratios', status: 'created' }),
    },
  });
  const opened = [];
  let back = 0;
  const view = await show(h(StudentScreen, { student: ana, onBack: () => { back += 1; }, onSelectSession: (s) => opened.push(s.id) }));
  const badges = [...view.container.querySelectorAll('.badge')].map((b) => [b.className, b.textContent]);
  assert.deepEqual(badges, [['badge badge-success', 'Analyzed'], ['badge badge-neutral', 'odd']]);
  assert.equal(view.container.querySelectorAll('.list-row-delete')[1].getAttribute('aria-label'), 'Delete session Decimals');
  await typeInto(view.container.querySelector('#session-topic'), ' Ratios ');
  await submit(view.container.querySelector('form'));
  assert.deepEqual(log.command('create_session')[0].args, { studentId: 'a1b2c3', topic: ' Ratios ' });
  assert.deepEqual(opened, ['s3']);
  await click(view.container.querySelectorAll('.list-row-delete')[1]);
  assert.equal(view.container.querySelector('.modal-card h2').textContent, 'Delete session "Decimals"?');
  await click(view.container.querySelector('.back-link'));
  assert.equal(back, 1);
});

test('a student deleted elsewhere: the list load shows nothing, a new session shows the store\'s error', async () => {
  installNeighbours({
    commands: {
      list_sessions: () => { throw 'Student not found'; },
      create_session: () => { throw 'Student not found'; },
    },
  });
  const view = await show(h(StudentScreen, { student: ana, onBack: () => {}, onSelectSession: () => {} }));
  assert.equal(view.container.querySelector('.form-message-error'), null);
  assert.match(text(view.container), /No sessions yet/);
  await typeInto(view.container.querySelector('#session-topic'), 'Ratios');
  await submit(view.container.querySelector('form'));
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'Student not found');
});

test('after a confirmed deletion the focus goes to the next row, the one before the last, or the heading', async (t) => {
  const students = [ana, bo, { id: 'c3d4e5', name: 'Cy', created_at: 'z' }];
  const sessions = students.map((s, i) => ({ id: `s${i}`, topic: s.name, status: 'created' }));
  const screens = [
    ['students', students, (list) => ({
      list_students: () => list.current,
      delete_student: ({ studentId }) => { list.current = list.current.filter((s) => s.id !== studentId); return null; },
    }), () => h(StudentsScreen, { onSelectStudent: () => {} })],
    ['sessions', sessions, (list) => ({
      list_sessions: () => list.current,
      delete_session: ({ sessionId }) => { list.current = list.current.filter((s) => s.id !== sessionId); return null; },
    }), () => h(StudentScreen, { student: ana, onBack: () => {}, onSelectSession: () => {} })],
  ];
  // [rows at the start, the row deleted, the row focused after it (null: the heading)]
  const cases = [[3, 1, 1], [3, 0, 0], [3, 2, 1], [1, 0, null]];
  for (const [screen, records, commands, vnode] of screens) {
    for (const [count, deleted, focused] of cases) {
      await t.test(`${screen}: row ${deleted} of ${count} deleted`, async () => {
        const list = { current: records.slice(0, count) };
        installNeighbours({ commands: commands(list) });
        const view = await show(vnode());
        const trash = view.container.querySelectorAll('.list-row-delete')[deleted];
        trash.focus();
        await click(trash);
        await click(buttonByText(view.container, 'Delete'));
        await settle();
        assert.equal(view.container.querySelectorAll('.list-row').length, count - 1);
        const heading = view.container.querySelector('h1.page-title');
        const expected = focused === null ? heading : view.container.querySelectorAll('.list-row-click')[focused];
        assert.ok(document.activeElement === expected,
          `the focus is on ${expected.textContent}, not on ${document.activeElement?.outerHTML.slice(0, 80)}`);
        if (focused === null) assert.equal(heading.getAttribute('tabindex'), '-1', 'the heading can take the focus');
        await clearScreen();
      });
    }
  }
});

test('a failed reload after a deletion leaves the focus where the dialog gave it back', async () => {
  let fail = false;
  installNeighbours({
    commands: {
      list_students: () => { if (fail) throw 'Failed to read students'; return [ana, bo]; },
      delete_student: () => { fail = true; return null; },
    },
  });
  const view = await show(h(StudentsScreen, { onSelectStudent: () => {} }));
  const trash = view.container.querySelectorAll('.list-row-delete')[0];
  trash.focus();
  await click(trash);
  await click(buttonByText(view.container, 'Delete'));
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'Failed to read students');
  assert.ok(document.activeElement === trash, 'the row is still listed, and its trash button keeps the focus');
});
