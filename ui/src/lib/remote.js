// Client of the remote account and analysis service: JSON requests with a bearer token. It keeps
// no state; the caller passes the token on every call.
import { readJsonReply, replyMember } from './reply.js';

// Fixed when the page is built (https, or http to a loopback host; ends in "/quillbay" with no
// trailing "/"), so the endpoint paths, which begin with "/", join it without a doubled slash.
export const remoteBaseUrl = __QUILLBAY_REMOTE_BASE_URL__;

// A request the service refused. Its name stays "Error", so its text form is "Error: " + message.
export class ApiError extends Error {
  constructor(message, code, status, data) {
    super(message);
    this.code = code;
    this.status = status;
    this.data = data;
  }
}

// One request to `remoteBaseUrl` + `path`. "Content-Type: application/json" always; the bearer
// token only when one is given and it is not empty; the body object's JSON text when one is given.
// Resolves with the reply object; a status outside 200-299 fails with an `ApiError`.
export async function apiRequest(path, method, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (typeof token === 'string' && token !== '') headers.Authorization = `Bearer ${token}`;
  const init = { method, headers };
  if (body !== undefined && body !== null) init.body = JSON.stringify(body);
  const response = await fetch(remoteBaseUrl + path, init);
  const reply = await readJsonReply(response);
  if (response.status < 200 || response.status > 299) {
    const error = replyMember(reply, 'error');
    const message = replyMember(reply, 'message') ?? error ?? 'Request failed';
    throw new ApiError(String(message), error === undefined ? 'UNKNOWN_ERROR' : error, response.status, reply);
  }
  return reply;
}

export const apiRegister = (email, password, referralCode) =>
  apiRequest('/api/register', 'POST', { email, password, referralCode });

// Resolves with the reply; the page reads `token`.
export const apiLogin = (email, password, deviceFingerprint) =>
  apiRequest('/api/login', 'POST', { email, password, device_fingerprint: deviceFingerprint });

// The account: `email` and `referralCode`. A 401 means the token is no longer valid.
export const apiMe = (token) => apiRequest('/api/me', 'GET', undefined, token);

export const apiLogout = (token) => apiRequest('/api/logout', 'POST', undefined, token);

// The analysis: `recap`, `problems`, `exercises` and `model`.
export const apiAnalyze = (token, sessionId, transcriptText) =>
  apiRequest('/api/analyze', 'POST', { sessionId, transcriptText }, token);
