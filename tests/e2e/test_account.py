"""Register with a referral code, log in, stay signed in across a restart, log out."""

import uuid

from e2e import Road, check, parse_args, run

PASSWORD = "correct horse 42"


def steps(road):
    email = f"tutor-{uuid.uuid4().hex[:8]}@example.com"
    s = road.start()
    check(s.find(".auth-tab.active").text == "Log in", "the sign-in screen opens on the log-in tab")
    check(not road.stored_token(), "no token is stored before log-in")
    road.screenshot("sign-in")

    # A wrong referral code is refused with the screen's own text.
    road.register(email, PASSWORD, "not-a-code")
    s.wait_text(".form-message-error", "That referral code isn't valid. Ask an existing user for theirs.")
    road.screenshot("register-error")

    # The right code, typed in lower case with blanks around it, is accepted.
    road.fill("#referralCode", f"  {road.args.referral_code.lower()}  ")
    s.find("button[type=submit]").click()
    s.wait_text(".form-message-info", "Account created — now log in.")
    check(s.find(".auth-tab.active").text == "Log in", "registration leads to the log-in tab")
    check(s.find("#email").prop("value") == email, "the e-mail stays filled in")
    check(not road.stored_token(), "registration alone stores no token")
    road.screenshot("registered")

    s.find("button[type=submit]").click()
    s.wait_css(".app-shell", timeout=60)
    s.wait_text(".user-menu-email", email)
    token = road.stored_token()
    check(isinstance(token, str) and token, f"log-in stores the token in config.json: {road.config()}")
    s.wait_text(".empty-state", "No students yet")
    road.screenshot("students-empty")

    # The account menu: initials, e-mail and the account's own referral code.
    s.find(".user-menu-trigger").click()
    s.wait_css(".user-menu-panel")
    check(s.find(".user-menu-trigger .avatar").text == email[:2].upper(), "the avatar shows the e-mail's initials")
    s.wait_text(".user-menu-panel", "Your referral code")
    road.screenshot("account-menu")
    s.find(".dropdown-overlay").click()
    s.wait("the menu to close", lambda: not s.find_all(".user-menu-panel"))

    # A restart keeps the tutor signed in.
    road.stop()
    s = road.start()
    check(bool(s.find_all(".app-shell")), "after a restart the shell shows at once")
    s.wait_text(".user-menu-email", email)
    check(road.stored_token() == token, "the stored token is unchanged by the restart")

    # Log out: back to the sign-in screen, and the token is gone from config.json.
    s.find(".user-menu-trigger").click()
    s.button("Log out").click()
    s.wait_css("#email")
    check(not road.stored_token(), f"log-out clears the stored token: {road.config()}")
    road.screenshot("logged-out")

    # And a restart after log-out opens the sign-in screen.
    road.stop()
    s = road.start()
    check(bool(s.find_all("#email")), "after log-out and a restart the sign-in screen shows")


if __name__ == "__main__":
    args = parse_args()
    run(lambda: Road(args, "account", needs_sidecar=False), steps)
