// Reloading the signed-in account's details, with the back-off that keeps a tutor signed in through
// an unreachable service, and the one answer (401) that signs the tutor out.

export const maxAccountRetries = 20;

// Wait before retry number attempt + 1: 1, 2, 3, 4 seconds, then 5 seconds for every further one.
export function accountRetryDelayMs(attempt) {
  return Math.min(1000 * (attempt + 1), 5000);
}

// Makes `loadMe(token, attempt)`. Every step first asks `isCurrent(token)`: a call or retry that
// belongs to a token the page no longer holds (logged out, or replaced by a newer log-in) does
// nothing, so a late answer can neither show an old account nor clear a newer stored token.
//   fetchMe(token)          the remote account call
//   isUnauthorized(error)   true for the service's 401 refusal
//   clearStoredToken()      forget the stored token (resolves when done)
//   onAccount(me)           the account details for the current token
//   onSignedOut()           the current token was refused and is forgotten
//   schedule(fn, ms)        run fn later
export function createAccountLoader({ fetchMe, isUnauthorized, isCurrent, clearStoredToken, onAccount, onSignedOut, schedule }) {
  async function loadMe(token, attempt) {
    if (!isCurrent(token)) return;
    let me;
    try {
      me = await fetchMe(token);
    } catch (failure) {
      if (!isCurrent(token)) return;
      if (isUnauthorized(failure)) {
        await clearStoredToken();
        if (isCurrent(token)) onSignedOut();
        return;
      }
      if (attempt < maxAccountRetries) {
        schedule(() => loadMe(token, attempt + 1).catch(() => {}), accountRetryDelayMs(attempt));
      }
      return;
    }
    if (isCurrent(token)) onAccount(me);
  }
  return loadMe;
}
