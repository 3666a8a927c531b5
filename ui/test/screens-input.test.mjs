// The screens under the keyboard and the mouse as a tutor uses them: the second click of a double
// click, and the confirmation dialog's hold on the keyboard focus.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { h } from 'preact';
import { act } from 'preact/test-utils';
import {
  buttonByText, clearScreen, click, deferred, installNeighbours, settle, show, typeInto,
} from './screens-fakes.mjs';
import { StudentsScreen } from '../src/screens/StudentsScreen.jsx';
import { StudentScreen } from '../src/screens/StudentScreen.jsx';
import { SessionScreen } from '../src/screens/SessionScreen.jsx';
import { AuthScreen } from '../src/screens/AuthScreen.jsx';
import { UserMenu } from '../src/components/UserMenu.jsx';

afterEach(clearScreen);

const ana = { id: 'a1b2c3', name: 'Ana Lima', created_at: 'x' };
const bo = { id: 'b2c3d4', name: 'Bo', created_at: 'y' };
const session = {
  id: 'd4e5f6', student_id: 'a1b2c3', topic: 'Fractions', created_at: 'x',
  recording_file: null, status: 'created', duration_seconds: null,
};
const DIR = '/home/t/quillbay/students/ana__a1b2c3/sessions/s__d4e5f6';

// Dispatches one click with the given click count (1 for a single click, 2 for the second click
// of a double click, 0 for a click made with the keyboard).
async function clickCounted(element, detail) {
  await act(() => {
    element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail }));
  });
  await settle();
}

async function pressKey(key, { shiftKey = false } = {}) {
  const target = document.activeElement ?? document.body;
  await act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
  });
  await settle();
}

// Everything a click could change: the screen's markup (without the ticking timer), the calls made
// and the callbacks reached.
function snapshot(view, log, calls) {
  return JSON.stringify({
    html: view.container.innerHTML.replace(/<div class="recording-timer">[^<]*<\/div>/, ''),
    names: log.names(),
    sidecar: log.paths(),
    remote: log.remote.map((c) => c.path),
    calls,
  });
}

const sessionNeighbours = () =>
  installNeighbours({
    commands: {
      get_session_dir: () => DIR,
      read_transcript: () => null,
      read_analysis: () => null,
      open_file_dialog: () => null,
      update_session_status: (args) => ({ ...session, status: args.status, recording_file: args.recordingFile }),
    },
    sidecar: {
      '/recording/start': () => ({}),
      '/recording/pause': () => ({}),
      '/recording/stop': () => ({ durationSeconds: 2 }),
      '/recording/level': () => ({ level: 0 }),
      '/transcribe': () => ({ text: 'hi', durationSeconds: 2 }),
    },
  });

const sessionProps = (calls, over = {}) => ({
  student: ana, session: { ...session, ...over }, token: 'tok-1',
  onBack: () => calls.push('back'), onUpdated: () => calls.push('updated'),
});

// Each screen in each of its states, with the elements a click acts on.
const SCREENS = [
  ['students list', async (calls) => {
    const log = installNeighbours({ commands: { list_students: () => [ana, bo], create_student: () => bo } });
    const view = await show(h(StudentsScreen, { onSelectStudent: () => calls.push('select') }));
    await typeInto(view.container.querySelector('#student-name'), 'Cy');
    return { view, log };
  }],
  ['students dialog', async (calls) => {
    const log = installNeighbours({ commands: { list_students: () => [ana], delete_student: () => null } });
    const view = await show(h(StudentsScreen, { onSelectStudent: () => calls.push('select') }));
    await clickCounted(view.container.querySelector('.list-row-delete'), 1);
    assert.ok(view.container.querySelector('.modal-overlay'), 'a single click opens the dialog');
    return { view, log, extra: [view.container.querySelector('.modal-overlay')] };
  }],
  ['student sessions', async (calls) => {
    const log = installNeighbours({ commands: { list_sessions: () => [session], create_session: () => session } });
    const view = await show(h(StudentScreen, {
      student: ana, onBack: () => calls.push('back'), onSelectSession: () => calls.push('select'),
    }));
    await typeInto(view.container.querySelector('#session-topic'), 'Ratios');
    return { view, log };
  }],
  ['session idle', async (calls) => {
    const log = sessionNeighbours();
    return { view: await show(h(SessionScreen, sessionProps(calls))), log };
  }],
  ['session recording', async (calls) => {
    const log = sessionNeighbours();
    const view = await show(h(SessionScreen, sessionProps(calls)));
    await clickCounted(buttonByText(view.container, 'Start recording'), 1);
    assert.ok(buttonByText(view.container, 'Pause'), 'a single click starts the recording');
    return { view, log };
  }],
  ['session stopped', async (calls) => {
    const log = sessionNeighbours();
    const over = { status: 'recorded', recording_file: 'recording.wav', duration_seconds: 2 };
    return { view: await show(h(SessionScreen, sessionProps(calls, over))), log };
  }],
  ['account menu', async (calls) => {
    const log = installNeighbours();
    const view = await show(h(UserMenu, { me: { email: 'bo@example.com' }, onLogout: () => calls.push('logout') }));
    await clickCounted(view.container.querySelector('.user-menu-trigger'), 1);
    assert.ok(view.container.querySelector('.user-menu-panel'), 'a single click opens the menu');
    return { view, log, extra: [view.container.querySelector('.dropdown-overlay')] };
  }],
  ['sign-in', async () => {
    const log = installNeighbours({ commands: { get_device_fingerprint: () => 'fp' } });
    const view = await show(h(AuthScreen, { onLoggedIn: () => {} }));
    await typeInto(view.container.querySelector('#email'), 'bo@example.com');
    await typeInto(view.container.querySelector('#password'), 'password123');
    return { view, log };
  }],
];

test('the second click of a double click on a row or button does nothing', async () => {
  for (const [name, mountIt] of SCREENS) {
    // Each row and button of the screen, each time on a freshly shown screen.
    for (let index = 0; ; index += 1) {
      const calls = [];
      const { view, log, extra = [] } = await mountIt(calls);
      const targets = [...view.container.querySelectorAll('button'), ...extra];
      if (index >= targets.length) {
        assert.ok(index > 0, `${name} has buttons`);
        await clearScreen();
        break;
      }
      const target = targets[index];
      const label = `${name}: ${target.className} "${target.textContent.trim()}"`;
      const before = snapshot(view, log, calls);
      await clickCounted(target, 2);
      assert.ok(snapshot(view, log, calls) === before, `${label} acted on the second click`);
      await clearScreen();
    }
  }
});

test('a click made with the keyboard or a single click still acts', async () => {
  const selected = [];
  installNeighbours({ commands: { list_students: () => [ana] } });
  const view = await show(h(StudentsScreen, { onSelectStudent: (s) => selected.push(s.id) }));
  await clickCounted(view.container.querySelector('.list-row-click'), 0);
  await clickCounted(view.container.querySelector('.list-row-click'), 1);
  assert.deepEqual(selected, ['a1b2c3', 'a1b2c3']);
});

const insideDialog = (element) => element.closest('.modal-overlay') !== null;

test('the confirmation dialog holds the keyboard: focus on Cancel, Tab kept inside, nothing behind it reachable', async () => {
  const del = deferred();
  const log = installNeighbours({ commands: { list_students: () => [ana, bo], delete_student: () => del.promise } });
  const view = await show(h(StudentsScreen, { onSelectStudent: () => {} }));
  const trash = [...view.container.querySelectorAll('.list-row-delete')];
  trash[0].focus();
  await clickCounted(trash[0], 0); // Enter on the focused trash button
  const cancel = buttonByText(view.container, 'Cancel');
  const confirm = buttonByText(view.container, 'Delete');
  assert.ok(document.activeElement === cancel, 'the focus moves to Cancel');

  // Everything behind the dialog is inert: it takes no focus, key or click.
  const behind = [...view.container.querySelectorAll('button, input')].filter((e) => !insideDialog(e));
  assert.ok(behind.length >= 5);
  for (const element of behind) assert.ok(element.closest('[inert]'), `${element.outerHTML} is inert`);
  assert.equal(view.container.querySelector('.modal-overlay').closest('[inert]'), null);
  trash[1].focus();
  assert.ok(document.activeElement === cancel, 'another row\'s trash button cannot take the focus');

  // Tab and Shift+Tab go round the dialog's two buttons; Escape does not close it.
  const order = [];
  for (const [key, shiftKey] of [['Tab', false], ['Tab', false], ['Tab', true], ['Tab', true]]) {
    await pressKey(key, { shiftKey });
    order.push(document.activeElement.textContent.trim());
  }
  assert.deepEqual(order, ['Delete', 'Cancel', 'Delete', 'Cancel']);
  await pressKey('Escape');
  assert.ok(view.container.querySelector('.modal-overlay'), 'Escape does not close the dialog');
  assert.equal(view.container.querySelector('.modal-card h2').textContent, 'Delete Ana Lima?');

  // A failed deletion gives the focus back to the dialog once its buttons are enabled again.
  confirm.focus();
  await clickCounted(confirm, 0);
  assert.equal(cancel.disabled, true);
  assert.ok(insideDialog(document.activeElement), 'while busy the focus stays in the dialog');
  del.reject('Student not found');
  await settle();
  assert.ok(document.activeElement === cancel, 'the focus is on Cancel again');

  // Closing it makes the screen usable again and gives the focus back to the trash button.
  await clickCounted(cancel, 0);
  assert.equal(view.container.querySelector('.modal-overlay'), null);
  assert.equal(document.querySelector('[inert]'), null, 'nothing stays inert');
  assert.ok(document.activeElement === trash[0], 'the focus is back on the trash button');
  assert.equal(log.command('delete_student').length, 1);
});
