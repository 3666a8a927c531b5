import { useEffect, useRef, useState } from "preact/hooks";
import { onePress } from "./onePress.js";
import { Spinner } from "./Spinner.jsx";
import { emailInitials } from "./text.js";

const copiedResetMs = 1500;

// The account menu at the right of the top bar: avatar and e-mail, and a panel with the account's
// referral code (copied to the clipboard on a press) and "Log out".
export function UserMenu({ me, onLogout }) {
  const [open, setOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  // A log-out is under way: its button is disabled with a spinner, and a press that arrives before
  // the button is drawn disabled sends nothing.
  const [loggingOut, setLoggingOut] = useState(false);
  const loggingOutNow = useRef(false);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );

  const email = typeof me?.email === "string" ? me.email : "";
  const referralCode = typeof me?.referralCode === "string" ? me.referralCode : "";

  // Each successful copy schedules its own reset; none is cancelled.
  async function copyReferralCode() {
    if (!referralCode) return;
    try {
      await navigator.clipboard.writeText(referralCode);
    } catch {
      return;
    }
    if (!mounted.current) return;
    setCopied(true);
    setTimeout(() => {
      if (mounted.current) setCopied(false);
    }, copiedResetMs);
  }

  // Waits for the root's log-out; when it ends with the tutor still signed in (the stored token
  // could not be cleared) the button is enabled again.
  async function logOut() {
    if (loggingOutNow.current) return;
    loggingOutNow.current = true;
    setLoggingOut(true);
    try {
      await onLogout?.();
    } finally {
      loggingOutNow.current = false;
      if (mounted.current) setLoggingOut(false);
    }
  }

  return (
    <div class="user-menu">
      <button type="button" class="user-menu-trigger" aria-expanded={open ? "true" : "false"} onClick={onePress(() => setOpen(!open))}>
        <span class="avatar avatar-sm">{emailInitials(email)}</span>
        <span class="user-menu-email">{email || "Account"}</span>
      </button>
      {open && <div class="dropdown-overlay" onClick={onePress(() => setOpen(false))} />}
      {open && (
        <div class="user-menu-panel">
          <div class="user-menu-header">
            <span class="avatar">{emailInitials(email)}</span>
            <div class="user-menu-header-text">
              <span class="user-menu-header-email">{email}</span>
            </div>
          </div>
          <div class="user-menu-divider" />
          {referralCode && (
            <div class="stack-sm">
              <span class="text-sm muted">Your referral code</span>
              <button
                type="button"
                class="btn btn-sm btn-block"
                style={{ fontFamily: "monospace", letterSpacing: "0.05em" }}
                onClick={onePress(copyReferralCode)}
              >
                {copied ? "Copied!" : referralCode}
              </button>
            </div>
          )}
          <div class="user-menu-divider" />
          <button type="button" class="btn btn-danger btn-block" disabled={loggingOut} onClick={onePress(logOut)}>
            {loggingOut && <Spinner />}
            Log out
          </button>
        </div>
      )}
    </div>
  );
}
