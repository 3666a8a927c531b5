"""Register with a referral code, log in, stay signed in across a restart, log out. On the way, a
student and a session with 200-character names at the window's default size: nothing runs off the
window, and the confirmation dialog holds the keyboard."""

import uuid

from e2e import Road, check, parse_args, run
from webdriver import ELEMENT_KEY

PASSWORD = "correct horse 42"
LONG_NAME = "Maximiliana" * 18 + "Xy"  # 200 characters without a space
LONG_TOPIC = "Trigonometry" * 16 + "Revision"  # 200 characters without a space
ENTER, TAB, ESCAPE, SHIFT = "\ue007", "\ue004", "\ue00c", "\ue008"


def check_inside_window(s, what):
    """Nothing is wider than the window: neither the document nor the scrolling content; every page
    title's text and every back link lie inside the content column."""
    found = s.script("""
        const root = document.documentElement;
        const main = document.querySelector('main.content');
        const inner = document.querySelector('.content-inner').getBoundingClientRect();
        const textRect = (e) => { const r = document.createRange(); r.selectNodeContents(e); return r.getBoundingClientRect(); };
        return {
          width: window.innerWidth, height: window.innerHeight,
          page: [root.scrollWidth, root.clientWidth],
          content: [main.scrollWidth, main.clientWidth],
          wide: [...document.body.querySelectorAll('*')]
            .filter((e) => e.getBoundingClientRect().right > root.clientWidth + 0.5)
            .map((e) => e.tagName + '.' + (typeof e.className === 'string' ? e.className : e.className.baseVal)).slice(0, 5),
          titles: [...document.querySelectorAll('.content-inner .page-title')]
            .filter((e) => textRect(e).right > inner.right + 0.5)
            .concat([...document.querySelectorAll('.content-inner .back-link')]
              .filter((e) => e.getBoundingClientRect().right > inner.right + 0.5))
            .map((e) => e.className),
        };""")
    check([found["width"], found["height"]] == [1000, 700], f"{what}: the window has its default size: {found}")
    check(found["page"][0] <= found["page"][1] and found["content"][0] <= found["content"][1]
          and not found["wide"] and not found["titles"], f"{what}: content wider than the window: {found}")


def double_click(s, element):
    """Two clicks of the left button at the element's centre, as one double click."""
    press = [{"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]
    s.call("POST", "/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": {ELEMENT_KEY: element.ref}, "x": 0, "y": 0}] + press + press,
    }]})
    s.call("DELETE", "/actions")


def active(s):
    return s.script("const e = document.activeElement; return e ? (e.getAttribute('aria-label') || e.textContent.trim()) : null;")


def long_names(road, s):
    """A student and a session with 200-character names: the titles wrap, the back link and the list
    rows end in an ellipsis, the dialog's title stays in its card; the dialog holds the keyboard."""
    road.fill("#student-name", LONG_NAME)
    s.find("form.form-row button[type=submit]").click()
    s.wait_text("h1.page-title", LONG_NAME)
    check_inside_window(s, "student screen")
    road.screenshot("long-name-student")

    road.fill("#session-topic", LONG_TOPIC)
    s.find("form.form-row button[type=submit]").click()
    s.wait_text("h1.page-title", LONG_TOPIC)
    s.wait_text("button", "Start recording")
    check_inside_window(s, "session screen")
    cut = s.script("const l = document.querySelector('.back-link-label');"
                   "return l.textContent === arguments[0] && l.scrollWidth > l.clientWidth"
                   " && getComputedStyle(l).textOverflow === 'ellipsis';", LONG_NAME)
    check(cut, "the back link shows the student's name cut with an ellipsis")
    road.screenshot("long-name-session")

    s.find(".back-link").click()
    s.wait_css(".list-row-delete")
    check_inside_window(s, "student screen with its session")
    # The trash button pressed with the keyboard: the focus moves into the dialog.
    s.script("document.querySelector('.list-row-delete').focus();")
    s.find(".list-row-delete").send_keys(ENTER)
    s.wait_css(".modal-card")
    s.wait("the focus on Cancel", lambda: active(s) == "Cancel")
    check_inside_window(s, "confirmation dialog")
    inside = s.script("""
        const card = document.querySelector('.modal-card').getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(document.querySelector('.modal-card h2'));
        const title = range.getBoundingClientRect();
        return title.left >= card.left && title.right <= card.right && title.bottom <= card.bottom;""")
    check(inside, "the dialog's card holds its whole title")
    road.screenshot("long-name-dialog")

    # Tab and Shift+Tab stay in the dialog, the page behind it takes no click, Escape keeps it open.
    s.find(".modal-card .btn").send_keys(TAB)
    s.wait("Tab to reach Delete", lambda: active(s) == "Delete")
    s.wait_text(".modal-card button", "Delete").send_keys(TAB)
    s.wait("Tab to come back to Cancel", lambda: active(s) == "Cancel")
    s.find(".modal-card .btn").send_keys(SHIFT + TAB + SHIFT)
    s.wait("Shift+Tab to reach Delete", lambda: active(s) == "Delete")
    s.wait_text(".modal-card button", "Delete").send_keys(ESCAPE)
    behind = s.script("""
        const trash = document.querySelector('.list-row-delete');
        const r = trash.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return { inert: trash.closest('[inert]') !== null, hit: hit.closest('.modal-overlay') !== null,
                 open: document.querySelector('.modal-card') !== null };""")
    check(behind == {"inert": True, "hit": True, "open": True}, f"the dialog holds the page behind it: {behind}")
    s.find(".modal-card .btn").send_keys(ENTER)
    s.wait("the dialog to close", lambda: not s.find_all(".modal-card"))
    s.wait("the focus back on the trash button", lambda: active(s) == f"Delete session {LONG_TOPIC}")
    check(not s.find_all("[inert]"), "nothing stays inert")

    # A double click on the trash button: the second click lands on the dialog's overlay, which
    # must not take it as a cancel.
    s.script("window.__clickCounts = []; document.addEventListener('click',"
             " (e) => window.__clickCounts.push(e.detail), true);")
    double_click(s, s.find(".list-row-delete"))
    counts = s.wait("both clicks to arrive", lambda: (lambda c: c if len(c) >= 2 else None)(
        s.script("return window.__clickCounts;")))
    check(counts[:2] == [1, 2], f"the engine counts the clicks of a double click: {counts}")
    check(bool(s.find_all(".modal-card")), "the second click of a double click leaves the dialog open")
    s.find(".modal-card .btn").click()
    s.wait("the dialog to close", lambda: not s.find_all(".modal-card"))

    s.find(".back-link").click()
    s.wait_text(".list-row-title", LONG_NAME)
    check_inside_window(s, "students list")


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

    long_names(road, s)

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
