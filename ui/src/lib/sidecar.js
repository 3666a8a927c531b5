// Client of the sidecar's local HTTP service on the loopback interface. It keeps no state: every
// request asks the native side for the port again, so a sidecar restarted on a new port is found.
import { getSidecarPort } from './commands.js';
import { readJsonReply, replyMember } from './reply.js';

const PORT_ATTEMPTS = 100;
const PORT_RETRY_MS = 200;

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The native side answers null while it knows no port; 0 means the same. (undefined, which the
// JSON answer never carries, is taken as none too rather than put into an address.)
const isPort = (value) => value !== null && value !== undefined && value !== 0;

// "http://127.0.0.1:" and the sidecar's port. Asks up to 100 times, 200 ms apart; fails with
// "Sidecar is not available" 200 ms after the last unanswered try. A rejected look-up ends the
// loop at once and is passed on unchanged.
export async function sidecarBaseUrl() {
  for (let attempt = 0; attempt < PORT_ATTEMPTS; attempt += 1) {
    const port = await getSidecarPort();
    if (isPort(port)) return `http://127.0.0.1:${port}`;
    await delay(PORT_RETRY_MS);
  }
  throw new Error('Sidecar is not available');
}

// What the page says once the sidecar can no longer be reached: it has ended (the native side
// does not restart it), and the web view's own network error ("TypeError: Load failed") would tell
// the tutor nothing. Restarting the program starts a new sidecar, and opening the session then
// stores whatever the ended recording left in its folder. All of the page's words for it are here.
export const sidecarEndedText = 'The recording service has ended. Restart Quillbay; what was recorded is kept.';
export const recordingEndedText =
  'Recording stopped because the recording service ended. Restart Quillbay; what was recorded is kept.';

// A request that did not reach the sidecar at all (no HTTP answer). Its text form is the plain
// message, without the "Error: " of other errors; `cause` keeps the web view's own error.
export class SidecarEndedError extends Error {
  constructor(cause) {
    super(sidecarEndedText, { cause });
    this.name = 'SidecarEndedError';
  }

  toString() {
    return this.message;
  }
}

export const isSidecarEnded = (failure) => failure instanceof SidecarEndedError;

// The web view's fetch; a failure to get any answer becomes SidecarEndedError. The port is one the
// sidecar announced once it listened, so nothing answering there means it has ended.
async function send(...request) {
  try {
    return await fetch(...request);
  } catch (failure) {
    throw new SidecarEndedError(failure);
  }
}

async function sidecarReply(response) {
  const reply = await readJsonReply(response);
  if (response.status < 200 || response.status > 299) {
    const detail = replyMember(reply, 'detail');
    throw new Error(detail === undefined ? 'Sidecar request failed' : String(detail));
  }
  return reply;
}

// One POST with "Content-Type: application/json"; the body object's JSON text when one is given,
// no body otherwise. Resolves with the reply object. Fails with the sidecar's `detail` (or "Sidecar
// request failed") for an HTTP error, with SidecarEndedError when no answer came at all.
export async function sidecarPost(path, body) {
  const base = await sidecarBaseUrl();
  const init = { method: 'POST', headers: { 'Content-Type': 'application/json' } };
  if (body !== undefined && body !== null) init.body = JSON.stringify(body);
  return sidecarReply(await send(base + path, init));
}

// One plain GET, with no header of the page's own. Resolves with the reply object.
export async function sidecarGet(path) {
  const base = await sidecarBaseUrl();
  return sidecarReply(await send(base + path));
}

// The address the page's audio element loads an audio file from. Sends nothing itself.
export async function sidecarAudioUrl(audioPath) {
  const base = await sidecarBaseUrl();
  return `${base}/audio/file?path=${encodeURIComponent(audioPath)}`;
}

// The path of a file inside a session's folder as the sidecar takes it: the folder as
// `get_session_dir` gave it, "/", the file name.
export const sessionAudioPath = (sessionDir, fileName) => `${sessionDir}/${fileName}`;

// Starts recording the microphone into `sessionDir` as "recording.wav".
export const sidecarStartRecording = (sessionDir) => sidecarPost('/recording/start', { sessionDir });

export const sidecarPauseRecording = () => sidecarPost('/recording/pause');

export const sidecarResumeRecording = () => sidecarPost('/recording/resume');

// Resolves with the reply; the page reads `durationSeconds`.
export const sidecarStopRecording = () => sidecarPost('/recording/stop');

// Resolves with the reply; the page reads `level`, 0 to 1.
export const sidecarRecordingLevel = () => sidecarGet('/recording/level');

// Resolves with the reply; the page reads `durationSeconds`.
export const sidecarAudioDuration = (wavPath) => sidecarPost('/audio/duration', { wavPath });

// Resolves with the reply; the page reads `text` and `durationSeconds`.
export const sidecarTranscribe = (wavPath) => sidecarPost('/transcribe', { wavPath });
