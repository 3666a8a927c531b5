import { useState } from "preact/hooks";
import { getDeviceFingerprint, setAuthToken } from "../lib/commands.js";
import { ApiError, apiLogin, apiRegister } from "../lib/remote.js";
import { onePress } from "../components/onePress.js";
import { Spinner } from "../components/Spinner.jsx";
import { authErrorText } from "./authErrors.js";

// The sign-in screen: log in, or register with a referral code. The web view's own constraint
// validation (required fields, e-mail form, password length) runs before anything is sent.
export function AuthScreen({ onLoggedIn }) {
  const [tab, setTab] = useState("login");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [referralCode, setReferralCode] = useState("");
  const [errorMessage, setErrorMessage] = useState(null);
  const [infoMessage, setInfoMessage] = useState(null);
  const [busy, setBusy] = useState(false);

  function chooseTab(next) {
    setTab(next);
    setErrorMessage(null);
    setInfoMessage(null);
  }

  async function submit(event) {
    event.preventDefault();
    setErrorMessage(null);
    setInfoMessage(null);
    setBusy(true);
    try {
      if (tab === "register") {
        await apiRegister(email, password, referralCode.trim().toUpperCase());
        setTab("login");
        setInfoMessage("Account created — now log in.");
      } else {
        const fingerprint = await getDeviceFingerprint();
        const reply = await apiLogin(email, password, fingerprint);
        const token = reply?.token;
        // A reply without a token cannot sign anyone in: treat it as the failure it is.
        if (typeof token !== "string" || token === "") throw new Error("The log-in reply carried no token");
        await setAuthToken(token);
        onLoggedIn(token);
      }
    } catch (failure) {
      setErrorMessage(authErrorText(failure, failure instanceof ApiError));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div class="centered-screen">
      <div class="auth-card">
        <div class="auth-brand">
          <div class="brand-mark avatar-lg" style={{ fontSize: "1.4rem" }}>
            QB
          </div>
          <h1 class="page-title">Quillbay</h1>
          <p class="muted text-sm">Record, transcribe and review your teaching sessions.</p>
        </div>
        <div class="card">
          <div class="auth-tabs">
            <button type="button" class={tab === "login" ? "auth-tab active" : "auth-tab"} onClick={onePress(() => chooseTab("login"))}>
              Log in
            </button>
            <button
              type="button"
              class={tab === "register" ? "auth-tab active" : "auth-tab"}
              onClick={onePress(() => chooseTab("register"))}
            >
              Register
            </button>
          </div>
          <form class="auth-form" style={{ marginTop: "1.1rem" }} onSubmit={submit}>
            <div class="field">
              <label for="email">Email</label>
              <input
                id="email"
                type="email"
                placeholder="you@example.com"
                required
                value={email}
                onInput={(event) => setEmail(event.currentTarget.value)}
              />
            </div>
            <div class="field">
              <label for="password">Password</label>
              <input
                id="password"
                type="password"
                placeholder="At least 8 characters"
                minLength={8}
                required
                value={password}
                onInput={(event) => setPassword(event.currentTarget.value)}
              />
            </div>
            {tab === "register" && (
              <div class="field">
                <label for="referralCode">Referral code</label>
                <input
                  id="referralCode"
                  type="text"
                  placeholder="Code from an existing user"
                  required
                  style={{ textTransform: "uppercase" }}
                  value={referralCode}
                  onInput={(event) => setReferralCode(event.currentTarget.value)}
                />
              </div>
            )}
            {errorMessage && <div class="form-message form-message-error">{errorMessage}</div>}
            {infoMessage && <div class="form-message form-message-info">{infoMessage}</div>}
            <button type="submit" class="btn btn-primary btn-block" disabled={busy} onClick={onePress()}>
              {busy && <Spinner />}
              {tab === "login" ? "Log in" : "Create account"}
            </button>
          </form>
        </div>
      </div>
    </div>
  );
}
