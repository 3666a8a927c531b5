"""A tutor's road through students and sessions: add a student and a session, record flite speech
(pause, resume, stop), play it back, analyse it, import an .mp3 through the native file dialog,
leave a session while recording, delete a session and a student, log out. Every step also checks
the records in the data folder."""

import subprocess
import threading
import time
import uuid
from pathlib import Path

from e2e import Road, audio_duration, check, front_matter, parse_args, run, seconds

PASSWORD = "correct horse 42"
FIRST = "hello world this is a test"
SECOND = "of the speech recognition system"
LIT = "rgb(74, 222, 128)"


def lit_bars(s):
    return s.script(
        "const m = document.querySelector('[aria-label=\"Microphone level\"]');"
        "if (!m) return -1;"
        "return [...m.children].filter(b => getComputedStyle(b).backgroundColor === arguments[0]).length;", LIT)


def timer(s):
    return s.find(".recording-timer").text


def open_student(s, name):
    s.wait_text(".list-row-title", name).click()
    s.wait_text("h1.page-title", name)


def only(items, what):
    check(len(items) == 1, f"expected one {what}, found {[str(i) for i in items]}")
    return items[0]


def speak_while(road, text, during):
    """Speaks text in the background while `during()` runs; waits for the speech to end."""
    done = threading.Event()
    failure = []

    def speak():
        try:
            road.say(text)
        except Exception as error:  # reported after the join
            failure.append(error)
        finally:
            done.set()

    thread = threading.Thread(target=speak)
    thread.start()
    try:
        during(done)
    finally:
        thread.join()
    if failure:
        raise failure[0]


def ended_process_id():
    """The id of a process that has ended (a child that ran `true`, reaped)."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def steps(road):
    # A student folder that a killed creation left half-built, under its temporary name: the
    # program clears it at start, its process having ended.
    abandoned = road.data / "students" / f".ben__abcdef.tmp-{ended_process_id()}-0-0123abcd"
    (abandoned / "sessions").mkdir(parents=True)
    (abandoned / ".profile.md.tmp-1-0-0123abcd").write_text("---\nid: abcdef\n")
    s = road.start()
    road.wait_file("the abandoned student folder to be cleared", lambda: not abandoned.exists())
    email = f"tutor-{uuid.uuid4().hex[:8]}@example.com"
    road.sign_up(email, PASSWORD)

    # --- a student ---------------------------------------------------------------------------
    road.fill("#student-name", "  Ana Lima  ")
    s.find("form.form-row button[type=submit]").click()
    s.wait_text("h1.page-title", "Ana Lima")
    s.wait_text(".muted.text-sm", "0 sessions")
    student_dir = only(road.student_folders(), "student folder")
    check(student_dir.name.startswith("ana-lima__"), f"student folder name: {student_dir.name}")
    check(front_matter(student_dir / "profile.md")["name"] == "Ana Lima", "profile.md holds the trimmed name")
    road.screenshot("student-empty")

    # --- a session ---------------------------------------------------------------------------
    road.fill("#session-topic", "Fractions")
    s.find("form.form-row button[type=submit]").click()
    s.wait_text(".recording-panel", "Ready to record this session")
    check(s.find("h1.page-title").text == "Fractions", "the session screen shows the topic")
    session_dir = only(road.session_folders(student_dir), "session folder")
    check(front_matter(session_dir / "session.md")["status"] == "created", "a new session is 'created'")
    road.screenshot("session-idle")

    # --- record, pause, resume, stop ---------------------------------------------------------
    s.enabled_button("Start recording").click()
    s.wait_text(".recording-panel", "Recording")
    s.wait_css(".recording-dot.pulsing")

    def while_first(done):
        s.wait("bars lit by the speech", lambda: lit_bars(s) > 0 or done.is_set(), timeout=60)
        check(lit_bars(s) > 0 or not done.is_set(), "the level meter lit while the speech played")
        road.screenshot("recording")
    speak_while(road, FIRST, while_first)
    time.sleep(0.5)

    s.button("Pause").click()
    s.wait_text(".recording-panel", "Paused")
    check(not s.find_all(".recording-dot.pulsing"), "the dot stops pulsing while paused")
    paused_at = timer(s)
    time.sleep(1.5)
    check(timer(s) == paused_at, "the timer stands still while paused")
    s.wait("no bar lit while paused", lambda: lit_bars(s) == 0, timeout=5)
    road.screenshot("paused")

    s.button("Resume").click()
    s.wait_text(".recording-panel", "Recording")
    speak_while(road, SECOND, lambda done: None)
    time.sleep(0.5)
    s.button("Stop").click()
    s.wait_text(".badge-success", "Saved", timeout=60)

    record = road.wait_record("session.md to say 'recorded' with the length", session_dir / "session.md",
                              lambda f: f.get("status") == "recorded" and seconds(f) is not None)
    check(record["recording_file"] == "recording.wav", f"recording_file: {record}")
    duration = seconds(record)
    check(duration > 3, f"the recording holds the speech: {duration} s")
    wav = (session_dir / "recording.wav").read_bytes()
    check(wav[:4] == b"RIFF" and wav[8:12] == b"WAVE", "recording.wav is a WAVE file")
    shown = s.find(".card-header .text-sm.muted").text
    check(shown == f"{int(duration) // 60}:{int(duration) % 60:02d}", f"the screen shows the length: {shown}")

    # --- play back ---------------------------------------------------------------------------
    played = audio_duration(s)
    check(abs(played - duration) < 0.5, f"the player's length {played} matches the stored {duration}")
    road.screenshot("recorded")

    # --- analyse -----------------------------------------------------------------------------
    s.button("Analyze").click()
    s.wait_text(".section-title", "Recap", timeout=180)
    transcript = road.wait_record("transcript.md", session_dir / "transcript.md", lambda f: True)
    check(transcript["model_used"] == "base", f"transcript.md front matter: {transcript}")
    transcript_text = (session_dir / "transcript.md").read_text().split("---\n", 2)[2]
    heard = set(transcript_text.lower().split())
    spoken = set((FIRST + " " + SECOND).split())
    check(len(heard & spoken) >= 5, f"the transcript holds the spoken words: {transcript_text!r}")
    analysis = road.wait_record("analysis.md", session_dir / "analysis.md", lambda f: True)
    check(analysis.get("recap"), f"analysis.md has a recap: {analysis}")
    road.wait_record("the session to be 'analyzed'", session_dir / "session.md",
                     lambda f: f.get("status") == "analyzed")
    titles = [e.text for e in s.find_all(".section-title")]
    check(titles == ["Recap", "Problems", "Suggested Exercises"], f"analysis card sections: {titles}")
    card = s.script(
        "const card = document.querySelector('.card.stack');"
        "const lists = card.querySelectorAll('.prose ul');"
        "return {recap: card.querySelector('.prose p').textContent,"
        "        problems: [...lists[0].children].map(li => li.textContent),"
        "        exercises: [...lists[1].children].map(li => li.textContent)};")
    check(card["recap"] == analysis["recap"], f"the card shows the stored recap: {card} vs {analysis}")
    check(card["problems"] == analysis["problems"], f"the card shows the stored problems: {card} vs {analysis}")
    check(card["exercises"] == analysis["exercises"] and card["exercises"],
          f"the card shows the stored exercises: {card} vs {analysis}")
    check(all(b.text.strip() != "Analyze" for b in s.find_all("button")),
          "the Analyze button is gone once the analysis shows")
    s.find("details.details-card summary").click()
    page_transcript = s.wait_css("details.details-card .details-body p").text
    check(page_transcript.strip() == transcript_text.strip(),
          f"the page shows the stored transcript: {page_transcript!r} vs {transcript_text!r}")
    road.screenshot("analyzed")

    # --- import an .mp3 through the native file dialog ---------------------------------------
    s.find(".back-link").click()
    s.wait_text(".muted.text-sm", "1 session")
    s.wait_text(".badge", "Analyzed")
    road.screenshot("student-sessions")
    road.fill("#session-topic", "Decimals")
    s.find("form.form-row button[type=submit]").click()
    s.wait_text(".recording-panel", "Ready to record this session")
    source = road.work / "Lesson Two.MP3"
    speech = road.work / "lesson.wav"
    subprocess.run(["flite", "-voice", "slt", "-t", "decimals and fractions", "-o", str(speech)], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(speech), "-f", "mp3", str(source)], check=True)
    s.enabled_button("Upload recording").click()
    road.choose_file_in_dialog(source)
    s.wait_text(".badge-success", "Saved", timeout=60)
    decimals_dir = only([d for d in road.session_folders(student_dir) if "decimals" in d.name], "Decimals folder")
    # The import stores the record with a null length first; the page measures and stores it next.
    record = road.wait_record("the import's record with its measured length", decimals_dir / "session.md",
                              lambda f: f.get("status") == "recorded" and seconds(f) is not None)
    check(record["recording_file"] == "recording.mp3", f"recording_file of the import: {record}")
    check((decimals_dir / "recording.mp3").read_bytes() == source.read_bytes(), "the import is a copy of the file")
    first_length = seconds(record)
    check(first_length > 0.5, f"the import's measured length: {record}")
    played = audio_duration(s)
    check(abs(played - first_length) < 0.5, f"the player plays the import: {played}")
    road.screenshot("uploaded")

    # --- replace it by a longer .mp3: the same file name, and the player plays the new audio -----
    longer = road.work / "Lesson Three.mp3"
    speech = road.work / "longer.wav"
    subprocess.run(["flite", "-voice", "slt", "-t", "decimals and fractions, then ratios, percentages and a "
                    "few word problems to finish the lesson", "-o", str(speech)], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(speech), "-f", "mp3", str(longer)], check=True)
    s.button("Replace with uploaded file").click()
    road.choose_file_in_dialog(longer)
    # The replacement passes through the same null length before the page stores the new one.
    record = road.wait_record("the replacement's record with its measured length", decimals_dir / "session.md",
                              lambda f: (seconds(f) or 0) > first_length + 1)
    check(record["recording_file"] == "recording.mp3", f"recording_file of the replacement: {record}")
    check((decimals_dir / "recording.mp3").read_bytes() == longer.read_bytes(), "the replacement is a copy of the file")
    second_length = seconds(record)
    s.wait("the shown length to follow the replacement", lambda: s.find(".card-header .text-sm.muted").text == (
        f"{int(second_length) // 60}:{int(second_length) % 60:02d}"))
    played = s.wait("the player to load the replacement", lambda: (lambda d: d if abs(
        d - second_length) < 0.5 else None)(audio_duration(s)), timeout=30)
    check(played > first_length + 1, f"the player plays the replacement, not the first import: {played}")

    # --- leaving a session while it records stores the recording -----------------------------
    s.find(".back-link").click()
    road.fill("#session-topic", "Ratios")
    s.find("form.form-row button[type=submit]").click()
    s.enabled_button("Start recording").click()
    s.wait_text(".recording-panel", "Recording")
    time.sleep(1.5)
    s.find(".back-link").click()
    s.wait_text(".muted.text-sm", "3 sessions")
    ratios_dir = only([d for d in road.session_folders(student_dir) if "ratios" in d.name], "Ratios folder")
    record = road.wait_record("the left recording's record", ratios_dir / "session.md",
                              lambda f: f.get("status") == "recorded")
    check(record["recording_file"] == "recording.wav", f"leaving while recording stored the recording: {record}")
    check((ratios_dir / "recording.wav").exists(), "the left recording's file exists")
    s.wait_text(".list-row", "Ratios")

    # --- delete a session and the student ----------------------------------------------------
    s.wait_css('button[aria-label="Delete session Decimals"]').click()
    s.wait_text(".modal-card h2", 'Delete session "Decimals"?')
    road.screenshot("delete-session")
    s.wait_text(".modal-actions button", "Delete").click()
    s.wait_text(".muted.text-sm", "2 sessions")
    check(not decimals_dir.exists(), "the deleted session's folder is gone")
    check(session_dir.exists(), "the other sessions stay")

    s.find(".back-link").click()
    s.wait_text(".list-row-title", "Ana Lima")
    road.screenshot("students")
    s.wait_css('button[aria-label="Delete Ana Lima"]').click()
    s.wait_text(".modal-card h2", "Delete Ana Lima?")
    road.screenshot("delete-student")
    s.wait_text(".modal-actions button", "Delete").click()
    s.wait_text(".empty-state", "No students yet")
    check(not student_dir.exists(), "the deleted student's folder is gone")
    check(road.student_folders() == [], "no student is left")

    # --- log out -----------------------------------------------------------------------------
    s.find(".user-menu-trigger").click()
    s.button("Log out").click()
    s.wait_css("#email")
    check(not road.stored_token(), "log-out clears the stored token")


if __name__ == "__main__":
    args = parse_args()
    run(lambda: Road(args, "session"), steps)
