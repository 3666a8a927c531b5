import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { h } from 'preact';
import { act } from 'preact/test-utils';
import {
  buttonByText, clearScreen, click, deferred, installNeighbours, reply, settle, show, submit, text, typeInto, wait, waitFor,
} from './screens-fakes.mjs';
import { AppRoot } from '../src/screens/AppRoot.jsx';
import { AuthScreen } from '../src/screens/AuthScreen.jsx';
import { UserMenu } from '../src/components/UserMenu.jsx';
import { EXIT_REQUEST_EVENT } from '../src/lib/bridge.js';

afterEach(clearScreen);

const tokenStore = (initial) => {
  const store = { token: initial };
  store.commands = {
    get_app_config: () => ({ dataDir: '/d', deviceId: 'dev', authToken: store.token }),
    set_auth_token: ({ token }) => {
      store.token = token;
      return null;
    },
    get_device_fingerprint: () => 'fp-123',
    list_students: () => [],
  };
  return store;
};

test('start-up: no stored token shows the sign-in screen; a token shows the shell at once', async () => {
  for (const stored of [null, '', undefined]) {
    installNeighbours({ commands: tokenStore(stored).commands });
    const view = await show(h(AppRoot));
    assert.ok(buttonByText(view.container, 'Log in'), `sign-in for ${stored}`);
    await clearScreen();
  }
  const me = deferred();
  const log = installNeighbours({ commands: tokenStore('tok-1').commands, remote: { '/api/me': () => me.promise } });
  const view = await show(h(AppRoot));
  assert.ok(view.container.querySelector('.app-shell'), 'the shell shows before the account is confirmed');
  assert.equal(view.container.querySelector('.user-menu-email').textContent, 'Account');
  assert.equal(log.remote[0].headers.Authorization, 'Bearer tok-1');
  me.resolve({ email: 'ana@example.com', referralCode: 'ANA123' });
  await settle();
  assert.equal(view.container.querySelector('.user-menu-email').textContent, 'ana@example.com');
  assert.equal(view.container.querySelector('.user-menu-trigger .avatar').textContent, 'AN');
});

test('a rejected configuration read leaves the page loading', async () => {
  installNeighbours({ commands: { get_app_config: () => { throw 'no config'; } } });
  const view = await show(h(AppRoot));
  assert.equal(text(view.container), 'Loading...');
});

test('a 401 for the stored token clears it and shows the sign-in screen', async () => {
  const store = tokenStore('tok-old');
  installNeighbours({ commands: store.commands, remote: { '/api/me': () => reply(401, { error: 'UNAUTHORIZED' }) } });
  const view = await show(h(AppRoot));
  await settle();
  assert.equal(store.token, null);
  assert.ok(buttonByText(view.container, 'Log in'));
});

test('a late retry for a token no longer held neither calls the service nor clears the newer token', async () => {
  const store = tokenStore('tok-old');
  let meCalls = [];
  const log = installNeighbours({
    commands: store.commands,
    remote: {
      '/api/me': (_body, init) => {
        meCalls.push(init.headers.Authorization);
        return init.headers.Authorization === 'Bearer tok-old' ? reply(503, {}) : { email: 'new@example.com' };
      },
      '/api/logout': () => ({}),
      '/api/login': () => ({ token: 'tok-new' }),
    },
  });
  const view = await show(h(AppRoot));
  assert.deepEqual(meCalls, ['Bearer tok-old']); // failed: a retry is due in 1 s
  // Log out and in again before the retry fires.
  await click(view.container.querySelector('.user-menu-trigger'));
  await click(buttonByText(view.container, 'Log out'));
  assert.equal(store.token, null);
  await typeInto(view.container.querySelector('#email'), 'new@example.com');
  await typeInto(view.container.querySelector('#password'), 'password123');
  await submit(view.container.querySelector('form'));
  assert.equal(store.token, 'tok-new');
  await wait(1200);
  await settle();
  assert.deepEqual(meCalls, ['Bearer tok-old', 'Bearer tok-new'], 'the old token\'s retry made no call');
  assert.equal(store.token, 'tok-new');
  assert.equal(view.container.querySelector('.user-menu-email').textContent, 'new@example.com');
  assert.ok(log.remote.some((c) => c.path === '/api/logout' && c.headers.Authorization === 'Bearer tok-old'));
});

test('a log-out that ends after a refusal and a new log-in leaves the newer token alone', async () => {
  const store = tokenStore('tok-old');
  const logout = deferred();
  let meCalls = 0;
  installNeighbours({
    commands: store.commands,
    remote: {
      '/api/me': (_body, init) => {
        if (init.headers.Authorization === 'Bearer tok-new') return { email: 'new@example.com' };
        meCalls += 1;
        return meCalls === 1 ? reply(503, {}) : reply(401, { error: 'UNAUTHORIZED' });
      },
      '/api/logout': () => logout.promise,
      '/api/login': () => ({ token: 'tok-new' }),
    },
  });
  const view = await show(h(AppRoot));
  await click(view.container.querySelector('.user-menu-trigger'));
  await click(buttonByText(view.container, 'Log out'));
  // The account reload's retry is refused while the log-out is still unanswered: signed out.
  await waitFor('the refused retry to sign out', () => view.container.querySelector('#email') !== null);
  assert.equal(store.token, null);
  await typeInto(view.container.querySelector('#email'), 'new@example.com');
  await typeInto(view.container.querySelector('#password'), 'password123');
  await submit(view.container.querySelector('form'));
  assert.equal(store.token, 'tok-new');
  logout.resolve({});
  await settle();
  assert.equal(store.token, 'tok-new', 'the late log-out did not clear the newer token');
  assert.ok(view.container.querySelector('.app-shell'), 'still signed in');
  assert.equal(view.container.querySelector('.user-menu-email').textContent, 'new@example.com');
});

test('log-out while recording stores the recording before the screen goes; the next log-in shows it saved', async () => {
  const store = tokenStore('tok-1');
  const session = {
    id: 'd4e5f6', student_id: 'a1b2c3', topic: 'Fractions', created_at: 'x',
    recording_file: null, status: 'created', duration_seconds: null,
  };
  const order = [];
  const log = installNeighbours({
    commands: {
      ...store.commands,
      set_auth_token: (args) => {
        order.push(`set_auth_token ${args.token}`);
        return store.commands.set_auth_token(args);
      },
      list_students: () => [{ id: 'a1b2c3', name: 'Ana Lima', created_at: 'x' }],
      list_sessions: () => [session],
      get_session_dir: () => '/data/students/ana__a1b2c3/sessions/s__d4e5f6',
      update_session_status: (args) => {
        order.push('update_session_status');
        return { ...session, status: args.status, recording_file: args.recordingFile, duration_seconds: args.durationSeconds };
      },
      read_transcript: () => null,
    },
    sidecar: {
      '/recording/start': () => ({}),
      '/recording/stop': () => {
        order.push('/recording/stop');
        return { durationSeconds: 5 };
      },
      '/recording/level': () => ({ level: 0 }),
      '/audio/file': () => ({}),
    },
    remote: {
      '/api/me': () => ({ email: 'ana@example.com' }),
      '/api/logout': () => {
        order.push('/api/logout');
        return {};
      },
      '/api/login': () => ({ token: 'tok-2' }),
    },
  });
  const view = await show(h(AppRoot));
  await click(view.container.querySelector('.list-row-click'));
  await click(view.container.querySelector('.list-row-click'));
  await click(buttonByText(view.container, 'Start recording'));
  assert.match(text(view.container), /Recording/);
  await click(view.container.querySelector('.user-menu-trigger'));
  await click(buttonByText(view.container, 'Log out'));
  await waitFor('the sign-in screen', () => view.container.querySelector('#email') !== null);
  assert.deepEqual(order, ['/api/logout', 'set_auth_token null', '/recording/stop', 'update_session_status']);
  assert.equal(log.sidecar.filter((c) => c.path === '/recording/stop').length, 1, 'stopped once');

  await typeInto(view.container.querySelector('#email'), 'ana@example.com');
  await typeInto(view.container.querySelector('#password'), 'password123');
  await submit(view.container.querySelector('form'));
  assert.equal(view.container.querySelector('h1').textContent, 'Fractions', 'the session screen opens again');
  assert.match(text(view.container), /Saved/, 'as the stored, recorded session');
  assert.doesNotMatch(text(view.container), /Ready to record/);
});

test('log-out waits for the service, clears the stored token and keeps the selection for the next log-in', async () => {
  const store = tokenStore('tok-1');
  const logout = deferred();
  installNeighbours({
    commands: {
      ...store.commands,
      list_students: () => [{ id: 'a1b2c3', name: 'Ana Lima', created_at: 'x' }],
      list_sessions: () => [],
    },
    remote: {
      '/api/me': () => ({ email: 'ana@example.com' }),
      '/api/logout': () => logout.promise,
      '/api/login': () => ({ token: 'tok-2' }),
    },
  });
  const view = await show(h(AppRoot));
  await click(view.container.querySelector('.list-row-click'));
  assert.equal(view.container.querySelector('h1').textContent, 'Ana Lima');
  await click(view.container.querySelector('.user-menu-trigger'));
  await click(buttonByText(view.container, 'Log out'));
  assert.equal(store.token, 'tok-1', 'still signed in while the service has not answered');
  logout.resolve(reply(500, {}));
  await settle();
  assert.equal(store.token, null);
  await typeInto(view.container.querySelector('#email'), 'ana@example.com');
  await typeInto(view.container.querySelector('#password'), 'password123');
  await submit(view.container.querySelector('form'));
  assert.equal(view.container.querySelector('h1').textContent, 'Ana Lima', 'the student screen opens again');
});

test('register sends the referral code trimmed and in upper case, then offers the log-in', async () => {
  const store = tokenStore(null);
  const log = installNeighbours({ commands: store.commands, remote: { '/api/register': () => ({ ok: true }) } });
  const view = await show(h(AuthScreen, { onLoggedIn: () => assert.fail('registration must not sign in') }));
  await click(buttonByText(view.container, 'Register'));
  assert.ok(view.container.querySelector('#referralCode'));
  await typeInto(view.container.querySelector('#email'), 'ana@example.com');
  await typeInto(view.container.querySelector('#password'), 'password123');
  await typeInto(view.container.querySelector('#referralCode'), '  abc-12x ');
  await submit(view.container.querySelector('form'));
  assert.deepEqual(log.remote[0].body, { email: 'ana@example.com', password: 'password123', referralCode: 'ABC-12X' });
  assert.equal(view.container.querySelector('.form-message-info').textContent, 'Account created — now log in.');
  assert.equal(view.container.querySelector('.auth-tab.active').textContent, 'Log in');
  assert.equal(view.container.querySelector('#email').value, 'ana@example.com');
  assert.equal(view.container.querySelector('#password').value, 'password123');
  assert.equal(view.container.querySelector('#referralCode'), null);
  assert.equal(store.token, null);
});

test('log-in stores the token before reporting it; failures show their texts', async () => {
  const cases = [
    [() => ({ token: 'tok-9' }), {}, null],
    [() => reply(409, { error: 'EMAIL_TAKEN', message: 'taken' }), {}, 'An account with that email already exists.'],
    [() => reply(400, { error: 'SOMETHING_ELSE', message: 'Service says no' }), {}, 'Service says no'],
    [() => { throw new TypeError('Load failed'); }, {}, 'Something went wrong. Please try again.'],
    [() => ({ token: 'tok-9' }), { set_auth_token: () => { throw 'disk full'; } }, 'Something went wrong. Please try again.'],
    [() => ({}), {}, 'Something went wrong. Please try again.'],
  ];
  for (const [login, commandOverride, message] of cases) {
    const store = tokenStore(null);
    const log = installNeighbours({ commands: { ...store.commands, ...commandOverride }, remote: { '/api/login': login } });
    const loggedIn = [];
    const view = await show(h(AuthScreen, { onLoggedIn: (token) => loggedIn.push([token, store.token]) }));
    await typeInto(view.container.querySelector('#email'), 'ana@example.com');
    await typeInto(view.container.querySelector('#password'), 'password123');
    await submit(view.container.querySelector('form'));
    assert.deepEqual(log.remote[0].body, { email: 'ana@example.com', password: 'password123', device_fingerprint: 'fp-123' });
    const shown = view.container.querySelector('.form-message-error');
    assert.equal(shown ? shown.textContent : null, message);
    assert.deepEqual(loggedIn, message === null ? [['tok-9', 'tok-9']] : []);
    assert.equal(buttonByText(view.container, 'Log in').disabled, false, 'busy is cleared');
    await clearScreen();
  }
});

test('account menu: "Account" without details, referral block only with a code, "Copied!" after a copy', async () => {
  installNeighbours();
  let view = await show(h(UserMenu, { me: null, onLogout: () => {} }));
  assert.equal(view.container.querySelector('.user-menu-email').textContent, 'Account');
  assert.equal(view.container.querySelector('.avatar').textContent, '?');
  await click(view.container.querySelector('.user-menu-trigger'));
  assert.ok(view.container.querySelector('.dropdown-overlay'));
  assert.equal(view.container.querySelectorAll('.user-menu-divider').length, 2);
  assert.equal(view.container.querySelector('.stack-sm'), null);
  await click(view.container.querySelector('.dropdown-overlay'));
  assert.equal(view.container.querySelector('.user-menu-panel'), null);
  await view.unmount();

  const copied = [];
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: { writeText: async (value) => copied.push(value) },
  });
  let logouts = 0;
  view = await show(h(UserMenu, { me: { email: 'bo@example.com', referralCode: 'BO42' }, onLogout: () => { logouts += 1; } }));
  await click(view.container.querySelector('.user-menu-trigger'));
  const code = buttonByText(view.container, 'BO42');
  await click(code);
  assert.deepEqual(copied, ['BO42']);
  assert.ok(buttonByText(view.container, 'Copied!'));
  assert.ok(view.container.querySelector('.user-menu-panel'), 'copying leaves the panel open');
  await waitFor('the code to show again', () => buttonByText(view.container, 'BO42') !== null);
  await click(buttonByText(view.container, 'Log out'));
  assert.equal(logouts, 1);
});

test('log-out while the service is slow: the button is disabled with a spinner, and one press sends one request', async () => {
  const store = tokenStore('tok-1');
  const logout = deferred();
  const log = installNeighbours({
    commands: store.commands,
    remote: { '/api/me': () => ({ email: 'ana@example.com' }), '/api/logout': () => logout.promise },
  });
  const view = await show(h(AppRoot));
  await click(view.container.querySelector('.user-menu-trigger'));
  const button = buttonByText(view.container, 'Log out');
  // Two presses before the page has drawn anything in between, then one more once it has.
  await act(() => {
    button.click();
    button.click();
  });
  await settle();
  await click(buttonByText(view.container, 'Log out'));
  assert.equal(log.remote.filter((c) => c.path === '/api/logout').length, 1);
  const busy = buttonByText(view.container, 'Log out');
  assert.equal(busy.disabled, true);
  assert.ok(busy.querySelector('.spinner'), 'the button shows that it is working');
  logout.resolve({});
  await settle();
  assert.ok(view.container.querySelector('#email'), 'signed out');
  assert.equal(log.remote.filter((c) => c.path === '/api/logout').length, 1);
});

test('a log-out that cannot clear the stored token enables its button again', async () => {
  const store = tokenStore('tok-1');
  installNeighbours({
    commands: { ...store.commands, set_auth_token: () => { throw 'Permission denied'; } },
    remote: { '/api/me': () => ({ email: 'ana@example.com' }), '/api/logout': () => ({}) },
  });
  const view = await show(h(AppRoot));
  await click(view.container.querySelector('.user-menu-trigger'));
  await click(buttonByText(view.container, 'Log out'));
  const button = buttonByText(view.container, 'Log out');
  assert.ok(button, 'still signed in');
  assert.equal(button.disabled, false);
  assert.equal(button.querySelector('.spinner'), null);
});

// A store of one student with one session, which the commands read and change as the native side does.
function sessionStore() {
  const student = { id: 'a1b2c3', name: 'Ana Lima', created_at: 'x' };
  const store = {
    session: {
      id: 'd4e5f6', student_id: 'a1b2c3', topic: 'Fractions', created_at: 'x',
      recording_file: null, status: 'created', duration_seconds: null,
    },
  };
  store.commands = {
    ...tokenStore('tok-1').commands,
    list_students: () => [student],
    list_sessions: () => [{ ...store.session }],
    get_session_dir: () => '/data/students/ana__a1b2c3/sessions/s__d4e5f6',
    update_session_status: (args) => {
      store.session = { ...store.session, status: args.status, recording_file: args.recordingFile, duration_seconds: args.durationSeconds };
      return { ...store.session };
    },
    read_transcript: () => null,
  };
  return store;
}

// The session opened, "Start recording" pressed against a sidecar that has not answered the
// start yet, and the back link taken: the screen was left while the start is under way.
async function leaveWhileStarting() {
  const store = sessionStore();
  const started = deferred();
  const log = installNeighbours({
    commands: store.commands,
    sidecar: {
      '/recording/start': () => started.promise,
      '/recording/stop': () => ({ durationSeconds: 0 }),
      '/audio/file': () => ({}),
    },
    remote: { '/api/me': () => ({ email: 'ana@example.com' }) },
  });
  const view = await show(h(AppRoot));
  await click(view.container.querySelector('.list-row-click'));
  await click(view.container.querySelector('.list-row-click'));
  await click(buttonByText(view.container, 'Start recording'));
  await click(view.container.querySelector('.back-link'));
  return { store, started, log, view };
}

test('a start answered after the back link: the student\'s list and the reopened session show what was stored', async () => {
  const { store, started, view } = await leaveWhileStarting();
  assert.equal(view.container.querySelector('h1').textContent, 'Ana Lima');
  started.resolve({});
  await settle();
  assert.equal(store.session.status, 'recorded');
  assert.equal(view.container.querySelector('.list-row .badge').textContent, 'Recorded', 'the list shows the stored status');
  await click(view.container.querySelector('.list-row-click'));
  assert.match(text(view.container), /Saved/, 'the session opens as stored');
  assert.doesNotMatch(text(view.container), /Ready to record/);
});

test('a stop-and-store that ends after the session was opened again reopens it as stored', async () => {
  const { store, started, log, view } = await leaveWhileStarting();
  await click(view.container.querySelector('.list-row-click'));
  assert.match(text(view.container), /Ready to record/);
  started.resolve({});
  await settle();
  assert.match(text(view.container), /Saved/, 'the open screen now shows the stored recording');
  assert.equal(buttonByText(view.container, 'Start recording'), null);
  assert.equal(log.sidecar.filter((c) => c.path === '/recording/start').length, 1);
});

test('a new screen opens at its top; a screen drawn again with a stored record keeps its place', async () => {
  const store = sessionStore();
  const looks = [];
  installNeighbours({
    commands: store.commands,
    // Opening the session looks for a recording left in its folder, and stores the one it finds.
    sidecar: { '/audio/duration': () => (looks[looks.length] = deferred()).promise, '/audio/file': () => ({}) },
    remote: { '/api/me': () => ({ email: 'ana@example.com' }) },
  });
  const view = await show(h(AppRoot));
  const content = view.container.querySelector('main.content');
  const steps = [
    ['the student', () => view.container.querySelector('.list-row-click'), 'Ana Lima'],
    ['the session', () => view.container.querySelector('.list-row-click'), 'Fractions'],
    ['the back link', () => view.container.querySelector('.back-link'), 'Ana Lima'],
    ['the back link', () => view.container.querySelector('.back-link'), 'Students'],
  ];
  for (const [what, control, title] of steps) {
    content.scrollTop = 400;
    await click(control());
    assert.equal(view.container.querySelector('h1').textContent, title);
    assert.equal(content.scrollTop, 0, `the screen opened by ${what} is at its top`);
  }
  await click(view.container.querySelector('.list-row-click'));
  await click(view.container.querySelector('.list-row-click'));
  content.scrollTop = 300;
  looks.at(-1).resolve({ durationSeconds: 4 });
  await settle();
  assert.match(text(view.container), /Saved/, 'the session was stored and drawn again');
  assert.equal(content.scrollTop, 300);
});

// What the shell does when the program is asked to end: it sends this event and waits for the
// promises handed to `waitUntil`.
async function requestExit() {
  const waits = [];
  await act(() => {
    window.dispatchEvent(new CustomEvent(EXIT_REQUEST_EVENT, { detail: { waitUntil: (work) => waits.push(work) } }));
  });
  return waits;
}

test('an exit request while recording or paused stops and stores the recording, then lets the exit go ahead', async (t) => {
  for (const pauseFirst of [false, true]) {
    await t.test(pauseFirst ? 'paused' : 'recording', async () => {
      const store = sessionStore();
      const stop = deferred();
      const order = [];
      const log = installNeighbours({
        commands: {
          ...store.commands,
          update_session_status: (args) => {
            order.push('update_session_status');
            return store.commands.update_session_status(args);
          },
        },
        sidecar: {
          '/recording/start': () => ({}),
          '/recording/pause': () => ({}),
          '/recording/stop': () => stop.promise,
          '/recording/level': () => ({ level: 0 }),
          '/audio/file': () => ({}),
        },
        remote: { '/api/me': () => ({ email: 'ana@example.com' }) },
      });
      const view = await show(h(AppRoot));
      await click(view.container.querySelector('.list-row-click'));
      await click(view.container.querySelector('.list-row-click'));
      await click(buttonByText(view.container, 'Start recording'));
      if (pauseFirst) await click(buttonByText(view.container, 'Pause'));
      const waits = await requestExit();
      assert.equal(waits.length, 1, 'the page asks the shell to wait');
      let done = false;
      Promise.all(waits).then(() => {
        order.push('done');
        done = true;
      });
      await settle();
      assert.equal(done, false, 'not done while the stop is under way');
      stop.resolve({ durationSeconds: 6.5 });
      await settle();
      assert.deepEqual(order, ['update_session_status', 'done']);
      assert.deepEqual([store.session.status, store.session.recording_file, store.session.duration_seconds],
        ['recorded', 'recording.wav', 6.5]);
      assert.equal(log.sidecar.filter((c) => c.path === '/recording/stop').length, 1, 'stopped once');
      assert.match(text(view.container), /Saved/);
      await clearScreen();
    });
  }
});

test('an exit request with no live recording stores nothing and is done at once', async () => {
  const store = sessionStore();
  const log = installNeighbours({ commands: store.commands, sidecar: { '/audio/file': () => ({}) },
    remote: { '/api/me': () => ({ email: 'ana@example.com' }) } });
  const view = await show(h(AppRoot));
  for (const screen of ['students', 'student', 'session']) {
    const waits = await requestExit();
    let settled = false;
    Promise.all(waits).then(() => { settled = true; });
    await settle();
    assert.equal(settled, true, `${screen}: the exit goes ahead without waiting`);
    if (screen !== 'session') await click(view.container.querySelector('.list-row-click'));
  }
  assert.deepEqual(log.command('update_session_status'), []);
  assert.ok(!log.paths().includes('/recording/stop'));
});
