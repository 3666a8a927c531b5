import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { onExitRequest } from "../lib/bridge.js";
import { getAppConfig, setAuthToken } from "../lib/commands.js";
import { ApiError, apiLogout, apiMe } from "../lib/remote.js";
import { UserMenu } from "../components/UserMenu.jsx";
import { AuthScreen } from "./AuthScreen.jsx";
import { StudentsScreen } from "./StudentsScreen.jsx";
import { StudentScreen } from "./StudentScreen.jsx";
import { SessionScreen } from "./SessionScreen.jsx";
import { createAccountLoader } from "./accountLoader.js";
import { SessionLeaveContext } from "./leaving.js";

// The page's root: decides at start-up whether the tutor is signed in, holds the account token,
// the account's details and the current selection, and shows the sign-in screen or the shell.
export function AppRoot() {
  const [phase, setPhase] = useState("loading");
  const [token, setToken] = useState(null);
  const [me, setMe] = useState(null);
  const [student, setStudent] = useState(null);
  const [session, setSession] = useState(null);
  // Bumped when a session screen that was left stores a record: the student's list is read again,
  // and a session screen open on that session starts afresh from the stored record.
  const [storedLate, setStoredLate] = useState({ lists: 0, session: 0 });

  // The token the page holds, as a holder object that is new on every sign-in: account calls and
  // their retries carry the holder they started with and act only while it is still the current one.
  const held = useRef(null);

  function hold(newToken) {
    held.current = newToken === null ? null : { token: newToken };
    setToken(newToken);
    return held.current;
  }

  function signedOut() {
    hold(null);
    setMe(null);
    setPhase("guest");
  }

  // An open session screen's step that stops and stores a live recording. A sign-out waits for it
  // before the screen goes, so that the session held here (and shown again after the next log-in)
  // is the stored one, never a "created" one whose new recording would replace the stored file.
  const sessionLeave = useRef(null);
  async function endOpenSession() {
    const end = sessionLeave.current;
    if (end === null) return;
    try {
      await end();
    } catch {
      // The screen shows its own error line; leaving it stops the recording once more.
    }
  }

  // What a session screen stored after it was left (an action that was still under way).
  const selected = useRef({ student: null, session: null });
  selected.current = { student, session };
  function sessionStoredLate(studentId, record) {
    const now = selected.current;
    const reopen = now.student?.id === studentId && now.session !== null && now.session.id === record?.id;
    if (reopen) setSession(record);
    setStoredLate((count) => ({ lists: count.lists + 1, session: count.session + (reopen ? 1 : 0) }));
  }

  // Asked to end the program (its window closed, SIGTERM, SIGINT), the shell waits for a live
  // recording to be stopped and stored, as leaving the session screen does.
  useEffect(() => onExitRequest(endOpenSession), []);

  const loadMe = useRef(null);
  if (loadMe.current === null) {
    loadMe.current = createAccountLoader({
      fetchMe: (holder) => apiMe(holder.token),
      isUnauthorized: (failure) => failure instanceof ApiError && failure.status === 401,
      isCurrent: (holder) => holder === held.current,
      clearStoredToken: () => setAuthToken(null),
      onAccount: (account) => setMe(account),
      onSignedOut: () => endOpenSession().then(signedOut),
      schedule: (run, ms) => setTimeout(run, ms),
    });
  }

  useEffect(() => {
    (async () => {
      let config;
      try {
        config = await getAppConfig();
      } catch {
        return; // stays on "Loading..."
      }
      const stored = config?.authToken;
      if (typeof stored !== "string" || stored === "") {
        setPhase("guest");
        return;
      }
      const holder = hold(stored);
      setPhase("authenticated");
      loadMe.current(holder, 0).catch(() => {});
    })();
  }, []);

  function onLoggedIn(newToken) {
    const holder = hold(newToken);
    apiMe(newToken).then(
      (account) => {
        if (holder === held.current) setMe(account);
      },
      () => {},
    );
    setPhase("authenticated");
  }

  async function logOut() {
    const current = held.current;
    if (current !== null) {
      try {
        await apiLogout(current.token);
      } catch {
        // The token is forgotten locally whatever the service answered.
      }
      // While the service took its time, the page may have been signed out already (a refused
      // account reload) and signed in anew: that newer token is not this log-out's to clear.
      if (held.current !== current) return;
    }
    try {
      await setAuthToken(null);
    } catch {
      return; // the stored token is still there: stay signed in
    }
    await endOpenSession();
    signedOut();
  }

  // The screen shown: the students list, one student's screen, or one session's. The content area
  // keeps its scroll position across screens, so a new screen is put at its top before it is
  // painted; a screen that is only drawn again (a session stored anew) keeps its place.
  const content = useRef(null);
  let screenShown = "students";
  if (student && session && token) screenShown = `session ${student.id} ${session.id}`;
  else if (student) screenShown = `student ${student.id}`;
  useLayoutEffect(() => {
    if (content.current) content.current.scrollTop = 0;
  }, [phase, screenShown]);

  if (phase === "loading") {
    return (
      <div class="centered-screen">
        <p class="muted">Loading...</p>
      </div>
    );
  }
  if (phase === "guest") return <AuthScreen onLoggedIn={onLoggedIn} />;

  let screen;
  if (student && session && token) {
    screen = (
      <SessionScreen
        key={`${student.id}/${session.id}/${storedLate.session}`}
        student={student}
        session={session}
        token={token}
        onBack={() => setSession(null)}
        onUpdated={(record) => setSession(record)}
        onStoredLate={(record) => sessionStoredLate(student.id, record)}
      />
    );
  } else if (student) {
    screen = (
      <StudentScreen
        student={student}
        listRevision={storedLate.lists}
        onBack={() => setStudent(null)}
        onSelectSession={(record) => setSession(record)}
      />
    );
  } else {
    screen = (
      <StudentsScreen
        onSelectStudent={(record) => {
          setSession(null);
          setStudent(record);
        }}
      />
    );
  }

  return (
    <div class="app-shell">
      <header class="topbar">
        <div class="brand">
          <span class="brand-mark">QB</span>
          Quillbay
        </div>
        <UserMenu me={me} onLogout={logOut} />
      </header>
      <main class="content" ref={content}>
        <div class="content-inner">
          <SessionLeaveContext.Provider value={sessionLeave}>{screen}</SessionLeaveContext.Provider>
        </div>
      </main>
    </div>
  );
}
