import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { h } from 'preact';
import { useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import {
  buttonByText, clearScreen, click, deferred, installNeighbours, mountScreen, reply, settle, text, wait, waitFor,
} from './screens-fakes.mjs';
import { SessionScreen } from '../src/screens/SessionScreen.jsx';
import { mockTimeouts } from './support/timers.mjs';

const student = { id: 'a1b2c3', name: 'Ana Lima', created_at: '2026-01-01T00:00:00+00:00' };
const DIR = '/home/t/quillbay/students/ana-lima__a1b2c3/sessions/2026__fractions__d4e5f6';
const baseSession = {
  id: 'd4e5f6', student_id: 'a1b2c3', topic: 'Fractions', created_at: '2026-01-01T00:00:00+00:00',
  recording_file: null, status: 'created', duration_seconds: null,
};

afterEach(clearScreen);

// Mounts the screen inside a stand-in for the root, which replaces its session on `onUpdated`
// as the root does. Returns the mount with the callbacks' records.
async function show(session, { showScreen = true } = {}) {
  const seen = { updated: [], back: 0 };
  let hide;
  function Root() {
    const [current, setCurrent] = useState(session);
    const [visible, setVisible] = useState(showScreen);
    hide = () => setVisible(false);
    if (!visible) return h('p', null, 'left');
    return h(SessionScreen, {
      student, session: current, token: 'tok-1',
      onBack: () => {
        seen.back += 1;
        setVisible(false);
      },
      onUpdated: (record) => {
        seen.updated.push(record);
        setCurrent(record);
      },
    });
  }
  const mounted = await mountScreen(h(Root));
  await settle();
  return { ...mounted, seen, leave: async () => { hide(); await settle(); } };
}

const sessionCommands = (extra = {}) => ({
  get_session_dir: () => DIR,
  update_session_status: (args) => ({
    ...baseSession, status: args.status, recording_file: args.recordingFile, duration_seconds: args.durationSeconds,
  }),
  read_transcript: () => null,
  read_analysis: () => null,
  ...extra,
});

test('the session opens on the recorder panel its status calls for; a missing duration shows none', async (t) => {
  const cases = [
    [{ status: 'created' }, 'Ready to record this session', null],
    [{ status: 'recorded', duration_seconds: 61, recording_file: 'recording.wav' }, 'Saved', '1:01'],
    [{ status: 'recorded', duration_seconds: null, recording_file: 'recording.wav' }, 'Saved', null],
    [{ status: 'recorded', duration_seconds: undefined, recording_file: 'recording.wav' }, 'Saved', null],
    [{ status: 'archived', duration_seconds: 3600 }, 'Saved', '60:00'],
  ];
  for (const [fields, panel, duration] of cases) {
    await t.test(JSON.stringify(fields), async () => {
      installNeighbours({ commands: sessionCommands(), sidecar: {} });
      const view = await show({ ...baseSession, ...fields });
      assert.match(text(view.container), new RegExp(panel));
      assert.doesNotMatch(text(view.container), /NaN/);
      const shown = view.container.querySelector('.card-header .text-sm.muted');
      assert.equal(shown ? shown.textContent : null, duration);
      await clearScreen();
    });
  }
});

test('record, pause, resume and stop: the sidecar calls, the stored status and the shown length', async () => {
  const log = installNeighbours({
    commands: sessionCommands(),
    sidecar: {
      '/recording/start': () => ({}),
      '/recording/pause': () => ({}),
      '/recording/resume': () => ({}),
      '/recording/stop': () => ({ durationSeconds: 4.6 }),
      '/recording/level': () => ({ level: 0.5 }),
      '/audio/file': () => ({}),
    },
  });
  const view = await show(baseSession);
  await click(buttonByText(view.container, 'Start recording'));
  assert.deepEqual(log.sidecar.find((c) => c.path === '/recording/start').body, { sessionDir: DIR });
  assert.match(text(view.container), /Recording/);
  assert.ok(view.container.querySelector('.recording-dot.pulsing'));
  assert.equal(view.container.querySelector('.recording-timer').textContent, '0:00');

  // The level meter polls while recording; a level of 0.5 lights six of the twelve bars.
  const bars = () => [...view.container.querySelectorAll('[aria-label="Microphone level"] span')];
  const isLit = (bar) => ['#4ade80', 'rgb(74, 222, 128)'].includes(bar.style.backgroundColor);
  assert.equal(bars().length, 12);
  await waitFor('the polled level', () => bars().some(isLit));
  assert.equal(bars().filter(isLit).length, 6);

  await click(buttonByText(view.container, 'Pause'));
  assert.match(text(view.container), /Paused/);
  assert.equal(bars().filter(isLit).length, 0, 'no bar is lit while paused');
  assert.equal(view.container.querySelector('.recording-dot.pulsing'), null);
  const pollsWhilePaused = log.sidecar.filter((c) => c.path === '/recording/level').length;
  await wait(300);
  assert.equal(log.sidecar.filter((c) => c.path === '/recording/level').length, pollsWhilePaused, 'no polling while paused');

  await click(buttonByText(view.container, 'Resume'));
  await click(buttonByText(view.container, 'Stop'));
  assert.deepEqual(log.paths().filter((p) => p.startsWith('/recording/')),
    ['/recording/start', '/recording/pause', '/recording/resume', '/recording/stop']);
  assert.deepEqual(log.command('update_session_status').map((c) => c.args), [{
    studentId: 'a1b2c3', sessionId: 'd4e5f6', status: 'recorded', recordingFile: 'recording.wav', durationSeconds: 4.6,
  }]);
  assert.equal(view.seen.updated.length, 1);
  assert.match(text(view.container), /Saved/);
  assert.equal(view.container.querySelector('.card-header .text-sm.muted').textContent, '0:04');
  const audio = view.container.querySelector('audio');
  assert.equal(audio.getAttribute('src'),
    `http://127.0.0.1:47123/audio/file?path=${encodeURIComponent(`${DIR}/recording.wav`)}`);
});

test('leaving the screen while recording stops the recording and stores it', async () => {
  for (const pauseFirst of [false, true]) {
    const log = installNeighbours({
      commands: sessionCommands(),
      sidecar: {
        '/recording/start': () => ({}),
        '/recording/pause': () => ({}),
        '/recording/stop': () => ({ durationSeconds: 2 }),
        '/recording/level': () => ({ level: 0 }),
      },
    });
    const view = await show(baseSession);
    await click(buttonByText(view.container, 'Start recording'));
    if (pauseFirst) await click(buttonByText(view.container, 'Pause'));
    await view.leave();
    await settle();
    assert.ok(log.paths().includes('/recording/stop'), 'the recording was stopped');
    assert.deepEqual(log.command('update_session_status').map((c) => c.args.recordingFile), ['recording.wav']);
    assert.deepEqual(view.seen.updated, [], 'a result after leaving does not reach the root');
    await clearScreen();
  }
});

test('the back link while paused stores the recording before the screen goes', async () => {
  const stop = deferred();
  const log = installNeighbours({
    commands: sessionCommands(),
    sidecar: {
      '/recording/start': () => ({}),
      '/recording/pause': () => ({}),
      '/recording/stop': () => stop.promise,
      '/recording/level': () => ({ level: 0 }),
    },
  });
  const view = await show(baseSession);
  await click(buttonByText(view.container, 'Start recording'));
  await click(buttonByText(view.container, 'Pause'));
  await click(view.container.querySelector('.back-link'));
  assert.equal(view.seen.back, 0, 'still shown while the stop is under way');
  stop.resolve({ durationSeconds: 7 });
  await settle();
  assert.equal(view.seen.back, 1);
  assert.deepEqual(log.command('update_session_status').map((c) => c.args.durationSeconds), [7]);
  assert.equal(log.paths().filter((p) => p === '/recording/stop').length, 1, 'stopped once');
});

test('a failed store after a successful stop keeps "stopped" with the length and shows the error', async () => {
  installNeighbours({
    commands: sessionCommands({ update_session_status: () => { throw 'Session not found'; } }),
    sidecar: {
      '/recording/start': () => ({}),
      '/recording/stop': () => ({ durationSeconds: 65 }),
      '/recording/level': () => ({ level: 0 }),
    },
  });
  const view = await show(baseSession);
  await click(buttonByText(view.container, 'Start recording'));
  await click(buttonByText(view.container, 'Stop'));
  assert.match(text(view.container), /Saved/);
  assert.equal(view.container.querySelector('.card-header .text-sm.muted').textContent, '1:05');
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'Session not found');
  assert.deepEqual(view.seen.updated, []);
});

test('a refused start shows the sidecar\'s detail and stays idle', async () => {
  installNeighbours({
    commands: sessionCommands(),
    sidecar: { '/recording/start': () => reply(409, { detail: 'A recording is already running' }) },
  });
  const view = await show(baseSession);
  await click(buttonByText(view.container, 'Start recording'));
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'Error: A recording is already running');
  assert.match(text(view.container), /Ready to record this session/);
});

test('Analyze transcribes, stores, analyses and shows every outside text as text', async () => {
  // Each step of the flow, with the number of records the root had been given by then.
  const order = [];
  let view = null;
  const step = (name, value) => () => {
    if (view !== null) order.push(`${name}@${view.seen.updated.length}`);
    return value;
  };
  const log = installNeighbours({
    commands: sessionCommands({
      get_session_dir: step('get_session_dir', DIR),
      write_transcript: step('write_transcript', null),
      write_analysis: step('write_analysis', null),
    }),
    sidecar: {
      '/transcribe': step('/transcribe', { text: 'hello <b>world</b>', durationSeconds: 3.2 }),
      '/audio/file': () => ({}),
    },
    remote: {
      '/api/analyze': step('/api/analyze', {
        recap: 'We met <img src=x onerror=alert(1)>',
        problems: ['p1 <i>', 'p2'],
        exercises: ['e1'],
        model: 'stand-in',
      }),
    },
  });
  const recorded = { ...baseSession, status: 'recorded', recording_file: 'recording.wav', duration_seconds: 3.2 };
  view = await show(recorded);
  order.length = 0;
  await click(buttonByText(view.container, 'Analyze'));
  await settle();
  assert.deepEqual(order, [
    'get_session_dir@0', '/transcribe@0', 'write_transcript@0', '/api/analyze@1', 'write_analysis@1',
  ]);

  assert.deepEqual(log.sidecar.find((c) => c.path === '/transcribe').body, { wavPath: `${DIR}/recording.wav` });
  assert.deepEqual(log.command('write_transcript')[0].args, {
    studentId: 'a1b2c3', sessionId: 'd4e5f6', text: 'hello <b>world</b>', modelUsed: 'base', durationSeconds: 3.2,
  });
  const analyze = log.remote.find((c) => c.path === '/api/analyze');
  assert.deepEqual(analyze.body, { sessionId: 'd4e5f6', transcriptText: 'hello <b>world</b>' });
  assert.equal(analyze.headers.Authorization, 'Bearer tok-1');
  assert.deepEqual(log.command('write_analysis')[0].args, {
    studentId: 'a1b2c3', sessionId: 'd4e5f6', recap: 'We met <img src=x onerror=alert(1)>',
    problems: ['p1 <i>', 'p2'], exercises: ['e1'], deepseekModel: 'stand-in',
  });
  assert.deepEqual(view.seen.updated.map((r) => r.status), ['transcribed', 'analyzed']);

  assert.equal(buttonByText(view.container, 'Analyze'), null, 'the button is gone once an analysis shows');
  const sections = [...view.container.querySelectorAll('.section-title')].map((e) => e.textContent);
  assert.deepEqual(sections, ['Recap', 'Problems', 'Suggested Exercises']);
  assert.equal(view.container.querySelector('img'), null, 'no markup from the reply');
  assert.equal(view.container.querySelector('.prose p').textContent, 'We met <img src=x onerror=alert(1)>');
  assert.deepEqual([...view.container.querySelectorAll('.prose li')].map((li) => li.textContent), ['p1 <i>', 'p2', 'e1']);
  const details = view.container.querySelector('details.details-card');
  assert.equal(details.open, false);
  assert.equal(details.querySelector('.details-body p').textContent, 'hello <b>world</b>');
  assert.equal(details.querySelector('b'), null);
});

test('a stored transcript and analysis are shown on opening; Analyze with a transcript only analyses', async () => {
  const log = installNeighbours({
    commands: sessionCommands({
      read_transcript: () => ({ text: 'stored words', model_used: 'base', generated_at: 'x', duration_seconds: 1 }),
      read_analysis: () => null,
      write_analysis: () => null,
    }),
    sidecar: { '/audio/file': () => ({}) },
    remote: { '/api/analyze': () => reply(401, { error: 'UNAUTHORIZED', message: 'Token expired' }) },
  });
  const view = await show({ ...baseSession, status: 'transcribed', recording_file: 'recording.mp3' });
  assert.equal(view.container.querySelector('.details-body p').textContent, 'stored words');
  await click(buttonByText(view.container, 'Analyze'));
  assert.equal(log.sidecar.filter((c) => c.path === '/transcribe').length, 0);
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'Error: Token expired');
  assert.equal(view.container.querySelector('.details-body p').textContent, 'stored words', 'the transcript stays');
});

test('an import and an analysis exclude each other', async () => {
  const analysis = deferred();
  const imported = deferred();
  installNeighbours({
    commands: sessionCommands({
      read_transcript: () => ({ text: 'words' }),
      'plugin:dialog|open': () => '/tmp/other.mp3',
      import_recording: () => imported.promise,
      write_analysis: () => null,
    }),
    sidecar: { '/audio/duration': () => ({ durationSeconds: 9 }), '/audio/file': () => ({}) },
    remote: { '/api/analyze': () => analysis.promise },
  });
  const view = await show({ ...baseSession, status: 'transcribed', recording_file: 'recording.wav' });
  await click(buttonByText(view.container, 'Analyze'));
  assert.ok(buttonByText(view.container, 'Analyzing...'));
  assert.equal(buttonByText(view.container, 'Replace with uploaded file').disabled, true);
  analysis.resolve({ status: 500, body: {} });
  await settle();
  assert.equal(buttonByText(view.container, 'Replace with uploaded file').disabled, false);

  await click(buttonByText(view.container, 'Replace with uploaded file'));
  assert.ok(buttonByText(view.container, 'Uploading...'));
  assert.equal(buttonByText(view.container, 'Analyze').disabled, true);
  imported.resolve({ ...baseSession, status: 'recorded', recording_file: 'recording.mp3' });
  await settle();
  assert.equal(buttonByText(view.container, 'Analyze').disabled, false);
});

test('results that arrive after the screen was left are dropped', async () => {
  const analysis = deferred();
  const log = installNeighbours({
    commands: sessionCommands({ read_transcript: () => ({ text: 'words' }), write_analysis: () => null }),
    sidecar: { '/audio/file': () => ({}) },
    remote: { '/api/analyze': () => analysis.promise },
  });
  const view = await show({ ...baseSession, status: 'transcribed', recording_file: 'recording.wav' });
  await click(buttonByText(view.container, 'Analyze'));
  await view.leave();
  analysis.resolve({ recap: 'r', problems: [], exercises: [], model: 'm' });
  await settle();
  assert.equal(log.command('write_analysis').length, 1, 'the started action still stores its result');
  assert.deepEqual(view.seen.updated, [], 'but it does not reopen the session');
  assert.equal(text(view.container), 'left');
});

test('upload: a cancelled dialog changes nothing; a chosen file is imported, measured and stored', async () => {
  let choice = null;
  let dialogFails = true;
  const log = installNeighbours({
    commands: sessionCommands({
      'plugin:dialog|open': () => {
        if (dialogFails) throw 'dialog refused';
        return choice;
      },
      import_recording: () => ({ ...baseSession, recording_file: 'recording.mp3' }),
    }),
    sidecar: {
      // The tutor's files and the imported copy are there; the folder holds no other recording.
      '/audio/duration': ({ wavPath }) => (wavPath === `${DIR}/recording.mp3` || wavPath.startsWith('/home/t/Music/')
        ? { durationSeconds: 125.4 } : reply(404, { detail: 'No such file' })),
      '/audio/file': () => ({}),
    },
  });
  const view = await show(baseSession);
  const opened = log.names().length;
  await click(buttonByText(view.container, 'Upload recording'));
  assert.equal(view.container.querySelector('.form-message-error').textContent, 'dialog refused');
  dialogFails = false;
  await click(buttonByText(view.container, 'Upload recording'));
  assert.deepEqual(log.command('plugin:dialog|open')[1].args,
    { options: { multiple: false, filters: [{ name: 'Audio', extensions: ['webm', 'wav', 'mp3'] }] } });
  assert.deepEqual(log.names().slice(opened), ['plugin:dialog|open', 'plugin:dialog|open']);
  assert.equal(view.container.querySelector('.form-message-error'), null, 'the cancel cleared the error line');
  assert.equal(view.container.querySelector('.spinner'), null);
  assert.equal(buttonByText(view.container, 'Upload recording').disabled, false);
  assert.match(text(view.container), /Ready to record this session/);

  choice = '/home/t/Music/Lesson 1.MP3';
  await click(buttonByText(view.container, 'Upload recording'));
  await settle();
  assert.deepEqual(log.command('import_recording')[0].args,
    { studentId: 'a1b2c3', sessionId: 'd4e5f6', sourcePath: '/home/t/Music/Lesson 1.MP3' });
  assert.deepEqual(log.sidecar.filter((c) => c.path === '/audio/duration').at(-1).body, { wavPath: `${DIR}/recording.mp3` });
  assert.deepEqual(log.command('update_session_status')[0].args, {
    studentId: 'a1b2c3', sessionId: 'd4e5f6', status: 'recorded', recordingFile: 'recording.mp3', durationSeconds: 125.4,
  });
  assert.equal(view.container.querySelector('.card-header .text-sm.muted').textContent, '2:05');
  assert.match(view.container.querySelector('audio').getAttribute('src'), /recording\.mp3$/);
  assert.equal(view.seen.updated.at(-1).recording_file, 'recording.mp3');

  // A replacement under the same name keeps the address but gets a new player, which loads the
  // new audio instead of playing on what the old one had loaded.
  const firstPlayer = view.container.querySelector('audio');
  const firstSrc = firstPlayer.getAttribute('src');
  choice = '/home/t/Music/Lesson 2.mp3';
  await click(buttonByText(view.container, 'Replace with uploaded file'));
  await settle();
  assert.equal(log.command('import_recording').length, 2);
  const secondPlayer = view.container.querySelector('audio');
  assert.equal(secondPlayer.getAttribute('src'), firstSrc);
  assert.notEqual(secondPlayer, firstPlayer, 'a new player element for the replaced file');
  assert.equal(firstPlayer.isConnected, false);
});

test('one press opens one file dialog: a second press, at once or while the dialog is open, opens none', async () => {
  // Presses made with the keyboard (Space or Enter) are clicks with a count of 0.
  const keyPress = (button) => button.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 0 }));
  for (const [status, label] of [['created', 'Upload recording'], ['recorded', 'Replace with uploaded file']]) {
    const dialogs = [];
    const log = installNeighbours({
      commands: sessionCommands({
        'plugin:dialog|open': () => {
          const answer = deferred();
          dialogs.push(answer);
          return answer.promise;
        },
        import_recording: () => ({ ...baseSession, recording_file: 'recording.mp3' }),
      }),
      sidecar: {
        // The tutor's file and the imported copy are there; the folder holds no other recording.
        '/audio/duration': ({ wavPath }) => (wavPath === `${DIR}/recording.mp3` || wavPath.startsWith('/home/t/Music/')
          ? { durationSeconds: 3 } : reply(404, { detail: 'No such file' })),
        '/audio/file': () => ({}),
      },
    });
    const view = await show({ ...baseSession, status, recording_file: status === 'created' ? null : 'recording.wav' });
    const opened = () => log.command('plugin:dialog|open').length;
    const button = buttonByText(view.container, label);
    await act(() => {
      keyPress(button);
      keyPress(button);
    });
    await settle();
    assert.equal(opened(), 1, `${label}: two presses in a row`);
    await act(() => keyPress(buttonByText(view.container, label)));
    await settle();
    assert.equal(opened(), 1, `${label}: a press while the dialog is open`);

    dialogs[0].resolve(null);
    await settle();
    await act(() => keyPress(buttonByText(view.container, label)));
    await settle();
    assert.equal(opened(), 2, `${label}: after a cancel the next press opens the dialog`);
    dialogs[1].resolve('/home/t/Music/lesson.mp3');
    await settle();
    assert.equal(log.command('import_recording').length, 1, `${label}: one import`);
    await act(() => keyPress(buttonByText(view.container, 'Replace with uploaded file')));
    await settle();
    assert.equal(opened(), 3, `${label}: after an upload the next press opens the dialog`);
    await clearScreen();
  }
});

// What the sidecar answers for a file that is no audio.
const UNREADABLE = 'Unreadable or unsupported audio file: /home/t/fake.mp3 (Invalid data found when processing input)';

test('a chosen file the sidecar cannot read is never imported: the recording, its record and the screen stay', async (t) => {
  const recorded = { ...baseSession, status: 'recorded', recording_file: 'recording.wav', duration_seconds: 3.7 };
  const cases = [
    ['a replacement of a recording', recorded, { '/audio/duration': () => reply(422, { detail: UNREADABLE }) },
      `Error: ${UNREADABLE}`],
    // The opening look for a recording left in the folder finds none.
    ['a first upload', baseSession, {
      '/audio/duration': ({ wavPath }) => (wavPath === `${DIR}/recording.wav`
        ? reply(404, { detail: 'No such file' }) : reply(422, { detail: UNREADABLE })),
    }, `Error: ${UNREADABLE}`],
    ['a replacement while no sidecar answers', recorded, {},
      'The recording service has ended. Restart Quillbay; what was recorded is kept.'],
  ];
  for (const [name, session, sidecar, shownError] of cases) {
    await t.test(name, async () => {
      const log = installNeighbours({
        commands: sessionCommands({
          'plugin:dialog|open': () => '/home/t/fake.mp3',
          import_recording: () => ({ ...session, status: 'recorded', recording_file: 'recording.mp3' }),
        }),
        sidecar: { ...sidecar, '/audio/file': () => ({}) },
      });
      const view = await show(session);
      const before = view.container.innerHTML;
      const opening = log.sidecar.length;
      const label = session.status === 'created' ? 'Upload recording' : 'Replace with uploaded file';
      await click(buttonByText(view.container, label));
      await settle();
      assert.deepEqual(log.sidecar.slice(opening).map((c) => [c.path, c.body]),
        [['/audio/duration', { wavPath: '/home/t/fake.mp3' }]], 'the chosen file is measured where it is');
      assert.deepEqual(log.command('import_recording'), [], 'and not imported');
      assert.deepEqual(log.command('update_session_status'), []);
      assert.deepEqual(view.seen.updated, []);
      assert.equal(view.container.querySelector('.form-message-error').textContent, shownError);
      const error = view.container.querySelector('.form-message-error');
      error.remove();
      assert.equal(view.container.innerHTML, before, 'the screen shows what it showed before (player included)');
      await clearScreen();
    });
  }
});

test('a chosen file of a kind the store does not import goes to the store unmeasured, which refuses it', async () => {
  const refusal = 'Unsupported file type ".txt" \u2014 please choose a .webm, .wav, or .mp3 file';
  const log = installNeighbours({
    commands: sessionCommands({
      'plugin:dialog|open': () => '/home/t/notes.TXT',
      import_recording: () => {
        throw refusal;
      },
    }),
    sidecar: { '/audio/duration': () => ({ durationSeconds: 1 }), '/audio/file': () => ({}) },
  });
  const view = await show({ ...baseSession, status: 'recorded', recording_file: 'recording.wav', duration_seconds: 3.7 });
  await click(buttonByText(view.container, 'Replace with uploaded file'));
  assert.deepEqual(log.sidecar.filter((c) => c.path === '/audio/duration'), []);
  assert.equal(log.command('import_recording').length, 1);
  assert.equal(view.container.querySelector('.form-message-error').textContent, refusal);
  assert.equal(view.container.querySelector('.card-header .text-sm.muted').textContent, '0:03');
});

test('an upload while stopped clears the shown transcript and analysis, so Analyze transcribes the new file', async () => {
  let storedText = 'old words';
  const log = installNeighbours({
    commands: sessionCommands({
      read_transcript: () => ({ text: storedText }),
      read_analysis: () => ({ recap: 'old recap', problems: [], exercises: [], model: 'm' }),
      'plugin:dialog|open': () => '/tmp/new.webm',
      import_recording: () => ({ ...baseSession, status: 'recorded', recording_file: 'recording.webm' }),
      write_transcript: ({ text }) => {
        storedText = text;
        return null;
      },
      write_analysis: () => null,
    }),
    sidecar: {
      '/audio/duration': () => ({ durationSeconds: 12 }),
      '/audio/file': () => ({}),
      '/transcribe': () => ({ text: 'new words', durationSeconds: 12 }),
    },
    remote: { '/api/analyze': () => deferred().promise },
  });
  const view = await show({ ...baseSession, status: 'analyzed', recording_file: 'recording.wav', duration_seconds: 3 });
  assert.equal(view.container.querySelector('.details-body p').textContent, 'old words');
  assert.equal(buttonByText(view.container, 'Analyze'), null);
  await click(buttonByText(view.container, 'Replace with uploaded file'));
  await settle();
  assert.equal(view.container.querySelector('.details-card'), null, 'the old transcript is gone');
  assert.equal(view.container.querySelector('.section-title'), null, 'the old analysis is gone');
  await click(buttonByText(view.container, 'Analyze'));
  assert.deepEqual(log.sidecar.find((c) => c.path === '/transcribe').body, { wavPath: `${DIR}/recording.webm` });
  assert.equal(view.container.querySelector('.details-body p').textContent, 'new words');
});

test('"Start recording" while the sidecar is never found keeps both idle buttons disabled, then says so', async (t) => {
  const log = installNeighbours({ commands: sessionCommands({ get_sidecar_port: () => null }) });
  // The port is sought 100 times, 200 ms apart: the test moves the clock instead of waiting.
  mockTimeouts(t);
  const flush = () => act(() => new Promise((resolve) => setImmediate(resolve)));
  const mounted = await mountScreen(h(SessionScreen, {
    student, session: baseSession, token: 'tok-1', onBack: () => {}, onUpdated: () => {},
  }));
  const idleButtons = () => ['Start recording', 'Upload recording'].map((label) => buttonByText(mounted.container, label));
  // Opening looks for a recording left in the folder, which also needs the sidecar.
  const seekPort = async (what) => {
    for (let i = 0; i < 100; i += 1) {
      await flush();
      assert.deepEqual(idleButtons().map((b) => b.disabled), [true, true], `disabled while the port is sought ${what} (${i})`);
      t.mock.timers.tick(200);
    }
    await flush();
    await flush();
  };
  await seekPort('on opening');
  assert.equal(log.command('get_sidecar_port').length, 100);
  assert.equal(mounted.container.querySelector('.form-message-error'), null, 'the look on opening says nothing');
  assert.deepEqual(idleButtons().map((b) => b.disabled), [false, false]);

  await act(() => {
    idleButtons()[0].dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  });
  await seekPort('for the start');
  assert.equal(log.command('get_sidecar_port').length, 200);
  assert.equal(mounted.container.querySelector('.form-message-error').textContent, 'Error: Sidecar is not available');
  assert.deepEqual(idleButtons().map((b) => b.disabled), [false, false]);
  assert.match(text(mounted.container), /Ready to record this session/);
  assert.equal(log.sidecar.length, 0);
});

test('the player stays hidden, without a message, when the sidecar is never found', async (t) => {
  const log = installNeighbours({ commands: sessionCommands({ get_sidecar_port: () => 0 }) });
  mockTimeouts(t);
  const flush = () => act(() => new Promise((resolve) => setImmediate(resolve)));
  const mounted = await mountScreen(h(SessionScreen, {
    student, session: { ...baseSession, status: 'recorded', recording_file: 'recording.wav', duration_seconds: 4 },
    token: 'tok-1', onBack: () => {}, onUpdated: () => {},
  }));
  for (let i = 0; i < 102; i += 1) {
    await flush();
    t.mock.timers.tick(200);
  }
  await flush();
  assert.equal(log.command('get_sidecar_port').length, 100, 'the look-up gave up');
  assert.equal(mounted.container.querySelector('audio'), null);
  assert.equal(mounted.container.querySelector('.form-message-error'), null);
  assert.match(text(mounted.container), /Saved/);
});

test('a session that names no recording but whose folder holds one is stored as recorded before recording is offered', async () => {
  const measured = deferred();
  const log = installNeighbours({
    commands: sessionCommands(),
    sidecar: { '/audio/duration': () => measured.promise, '/audio/file': () => ({}) },
  });
  const view = await show(baseSession);
  assert.deepEqual(log.sidecar.map((c) => [c.path, c.body]), [['/audio/duration', { wavPath: `${DIR}/recording.wav` }]]);
  const start = buttonByText(view.container, 'Start recording');
  assert.ok(start === null || start.disabled, '"Start recording" is not offered while the folder is looked at');
  measured.resolve({ durationSeconds: 4.2 });
  await settle();
  assert.deepEqual(log.command('update_session_status').map((c) => c.args), [{
    studentId: 'a1b2c3', sessionId: 'd4e5f6', status: 'recorded', recordingFile: 'recording.wav', durationSeconds: 4.2,
  }]);
  assert.deepEqual(view.seen.updated.map((r) => [r.status, r.recording_file, r.duration_seconds]),
    [['recorded', 'recording.wav', 4.2]]);
  assert.match(text(view.container), /Saved/);
  assert.equal(view.container.querySelector('.card-header .text-sm.muted').textContent, '0:04');
  assert.equal(view.container.querySelector('audio').getAttribute('src'),
    `http://127.0.0.1:47123/audio/file?path=${encodeURIComponent(`${DIR}/recording.wav`)}`);
  assert.equal(buttonByText(view.container, 'Start recording'), null);
  assert.ok(!log.paths().includes('/recording/start'));
});

test('without a recording.wav worth keeping, or with a recording named, a session opens as before', async (t) => {
  const cases = [
    ['no file', baseSession, () => reply(404, { detail: 'No such file' }), 'Ready to record this session', 1],
    ['an empty file', baseSession, () => ({ durationSeconds: 0 }), 'Ready to record this session', 1],
    ['a reply without a length', baseSession, () => ({}), 'Ready to record this session', 1],
    ['no sidecar listening', baseSession, undefined, 'Ready to record this session', 1],
    ['a recording named', { ...baseSession, status: 'recorded', recording_file: 'recording.mp3', duration_seconds: 3 },
      () => ({ durationSeconds: 9 }), 'Saved', 0],
  ];
  for (const [name, session, measure, panel, asked] of cases) {
    await t.test(name, async () => {
      const sidecar = { '/audio/file': () => ({}), '/recording/start': () => ({}), '/recording/level': () => ({ level: 0 }) };
      if (measure) sidecar['/audio/duration'] = measure;
      const log = installNeighbours({ commands: sessionCommands(), sidecar });
      const view = await show(session);
      assert.equal(log.sidecar.filter((c) => c.path === '/audio/duration').length, asked);
      assert.deepEqual(log.command('update_session_status'), []);
      assert.deepEqual(view.seen.updated, []);
      assert.match(text(view.container), new RegExp(panel));
      assert.equal(view.container.querySelector('.form-message-error'), null, 'no message about the look');
      if (panel !== 'Saved') {
        await click(buttonByText(view.container, 'Start recording'));
        assert.match(text(view.container), /Recording/);
      }
      await clearScreen();
    });
  }
});

test('a start answered after the screen was left: what the clean-up stores reaches the root as stored late', async () => {
  const started = deferred();
  const stored = [];
  const log = installNeighbours({
    commands: sessionCommands(),
    sidecar: {
      '/recording/start': () => started.promise,
      '/recording/stop': () => ({ durationSeconds: 0 }),
    },
  });
  const seen = { updated: [] };
  function Root() {
    const [visible, setVisible] = useState(true);
    if (!visible) return h('p', null, 'left');
    return h(SessionScreen, {
      student, session: baseSession, token: 'tok-1',
      onBack: () => setVisible(false),
      onUpdated: (record) => seen.updated.push(record),
      onStoredLate: (record) => stored.push(record),
    });
  }
  const view = await mountScreen(h(Root));
  await settle();
  await click(buttonByText(view.container, 'Start recording'));
  await click(view.container.querySelector('.back-link'));
  assert.equal(text(view.container), 'left');
  started.resolve({});
  await settle();
  assert.deepEqual(log.paths().filter((p) => p.startsWith('/recording/')), ['/recording/start', '/recording/stop']);
  assert.deepEqual(log.command('update_session_status').map((c) => c.args.durationSeconds), [0]);
  assert.deepEqual(seen.updated, [], 'the root does not reopen the session');
  assert.deepEqual(stored.map((r) => [r.id, r.status, r.recording_file]), [['d4e5f6', 'recorded', 'recording.wav']]);
});

const RECORDING_ENDED = 'Recording stopped because the recording service ended. Restart Quillbay; what was recorded is kept.';
const SIDECAR_ENDED = 'The recording service has ended. Restart Quillbay; what was recorded is kept.';
const noAnswer = () => {
  throw new TypeError('Load failed');
};

test('the sidecar ending while a recording is live: the screen leaves it, says why, and offers nothing that would replace the file', async (t) => {
  // How the end is found: by the level meter's polling, or by the request of a button.
  const cases = [
    ['the level polling while recording', { gone: ['/recording/level'] }],
    ['Pause', { gone: ['/recording/pause'], press: ['Pause'] }],
    ['Resume while paused', { before: ['Pause'], gone: ['/recording/resume'], press: ['Resume'] }],
    ['Stop while paused', { before: ['Pause'], gone: ['/recording/stop'], press: ['Stop'] }],
    ['Stop while recording', { gone: ['/recording/stop'], press: ['Stop'] }],
  ];
  for (const [name, { before = [], gone, press = [] }] of cases) {
    await t.test(name, async () => {
      const ended = new Set();
      const answer = (path, value) => () => (ended.has(path) ? noAnswer() : value);
      const log = installNeighbours({
        commands: sessionCommands(),
        sidecar: {
          '/recording/start': answer('/recording/start', {}),
          '/recording/pause': answer('/recording/pause', {}),
          '/recording/resume': answer('/recording/resume', {}),
          '/recording/stop': answer('/recording/stop', { durationSeconds: 3 }),
          '/recording/level': answer('/recording/level', { level: 0.5 }),
        },
      });
      const view = await show(baseSession);
      await click(buttonByText(view.container, 'Start recording'));
      for (const label of before) await click(buttonByText(view.container, label));
      gone.forEach((path) => ended.add(path));
      for (const label of press) await click(buttonByText(view.container, label));
      await waitFor('the recording to be shown ended', () => view.container.querySelector('.recording-timer') === null, 2000);

      assert.equal(view.container.querySelector('.recording-dot'), null, 'no recording shown live');
      assert.equal(view.container.querySelector('.badge-success'), null, 'nor shown saved');
      assert.match(view.container.querySelector('.recording-panel').textContent, /^Ready to record this session/);
      assert.equal(view.container.querySelector('.form-message-error').textContent, RECORDING_ENDED);
      assert.deepEqual(['Start recording', 'Upload recording'].map((label) => buttonByText(view.container, label).disabled),
        [true, true], 'a new recording or an upload would replace what the ended one left');
      assert.deepEqual(log.command('update_session_status'), [], 'nothing is stored without a length');
      const polls = log.sidecar.filter((c) => c.path === '/recording/level').length;
      await wait(300);
      assert.equal(log.sidecar.filter((c) => c.path === '/recording/level').length, polls, 'the meter stopped polling');
      const stops = log.paths().filter((p) => p === '/recording/stop').length;
      await view.leave();
      assert.equal(log.paths().filter((p) => p === '/recording/stop').length, stops, 'leaving stops nothing more');
      await clearScreen();
    });
  }
});

test('level polls answered with an HTTP error leave the recording live', async () => {
  installNeighbours({
    commands: sessionCommands(),
    sidecar: {
      '/recording/start': () => ({}),
      '/recording/level': () => reply(500, { detail: 'Microphone is busy' }),
    },
  });
  const view = await show(baseSession);
  await click(buttonByText(view.container, 'Start recording'));
  await wait(600);
  assert.match(text(view.container), /Recording/);
  assert.ok(view.container.querySelector('.recording-timer'));
  assert.equal(view.container.querySelector('.form-message-error'), null);
});

test('every other sidecar action says in the same plain words that the sidecar has ended', async (t) => {
  const recorded = { ...baseSession, status: 'recorded', recording_file: 'recording.wav', duration_seconds: 3 };
  const playerFails = async (view) => {
    await act(() => {
      view.container.querySelector('audio').dispatchEvent(new Event('error'));
    });
    await settle();
  };
  const cases = [
    // name, session, sidecar handlers, the action, the error line afterwards
    ['Start recording', baseSession, { '/audio/duration': () => ({ durationSeconds: 0 }) },
      (view) => click(buttonByText(view.container, 'Start recording')), SIDECAR_ENDED],
    ['Analyze', recorded, { '/audio/file': () => ({}) },
      (view) => click(buttonByText(view.container, 'Analyze')), SIDECAR_ENDED],
    ['the upload\'s measurement', baseSession, {},
      (view) => click(buttonByText(view.container, 'Upload recording')), SIDECAR_ENDED],
    ['the player', recorded, {}, playerFails, SIDECAR_ENDED],
    ['the player, with the sidecar still there', recorded, { '/recording/level': () => ({ level: 0 }) }, playerFails, null],
  ];
  for (const [name, session, sidecar, action, line] of cases) {
    await t.test(name, async () => {
      installNeighbours({
        commands: sessionCommands({
          'plugin:dialog|open': () => '/home/t/Music/lesson.wav',
          import_recording: () => ({ ...baseSession, recording_file: 'recording.wav' }),
        }),
        sidecar,
      });
      const view = await show(session);
      await action(view);
      await settle();
      const shown = view.container.querySelector('.form-message-error');
      assert.equal(shown ? shown.textContent : null, line);
      await clearScreen();
    });
  }
});
