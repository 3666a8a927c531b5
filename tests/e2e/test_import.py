"""Choosing a file that is no audio in the native file dialog: as the replacement of a live
recording (recording.wav), as the replacement of an imported .webm, and as a session's first
recording. The sidecar cannot read it, so nothing is imported: the session keeps its recording
file, its record and its length, the screen says the chosen file could not be read, and the player
still loads the recording from the sidecar. Each part runs in a program started afresh on the same
data folder, which first shows the session that the part before left, as it was."""

import subprocess
import time
import uuid

from e2e import Road, audio_duration, check, parse_args, run, seconds

PASSWORD = "correct horse 42"
UNREADABLE = "Unreadable or unsupported audio file"


def new_session(road, topic):
    s = road.session
    road.fill("#session-topic", topic)
    s.find("form.form-row button[type=submit]").click()
    s.wait_text(".recording-panel", "Ready to record this session")
    s.wait_text("h1.page-title", topic)
    folders = [d for d in road.session_folders(road.student_dir) if topic.lower() in d.name]
    check(len(folders) == 1, f"one folder for {topic}: {folders}")
    return folders[0]


def folder_state(folder):
    """Every file of the session folder with its bytes."""
    return {p.name: p.read_bytes() for p in sorted(folder.iterdir()) if p.is_file()}


def shown_length(s):
    return s.find(".card-header .text-sm.muted").text


def choose_unreadable(road, button, fake, folder):
    """Chooses `fake` with `button` and checks that nothing of the session changed."""
    s = road.session
    before = folder_state(folder)
    s.enabled_button(button).click()
    road.choose_file_in_dialog(fake)
    error = s.wait_text(".form-message-error", UNREADABLE, timeout=60).text
    s.enabled_button(button)  # the upload has ended
    time.sleep(1.0)  # a store still under way would show in the folder by now
    after = folder_state(folder)
    check(after.keys() == before.keys(), f"the folder's files stay: {sorted(before)} -> {sorted(after)}")
    for name, data in before.items():
        check(after[name] == data, f"{name} is unchanged")
    check(str(fake) in error, f"the error line names the chosen file: {error!r}")
    road.screenshot("unreadable")


def restart(road, student, topic, length):
    """Ends the program, starts it again and opens `topic`: it shows "Saved" with its length and
    the player plays it."""
    road.stop()
    s = road.start()
    s.wait_text(".list-row-title", student).click()
    s.wait_text(".list-row-title", topic).click()
    s.wait_text("h1.page-title", topic)
    s.wait_text(".badge-success", "Saved")
    check(shown_length(s) == f"{int(length) // 60}:{int(length) % 60:02d}", f"{topic} shows its length")
    played = audio_duration(s, timeout=30)
    check(abs(played - length) < 0.5, f"{topic} still plays in the next run: {played} s of {length} s")
    s.find(".back-link").click()
    s.wait_text("h1.page-title", student)


def steps(road):
    s = road.start()
    road.sign_up(f"tutor-{uuid.uuid4().hex[:8]}@example.com", PASSWORD)
    road.fill("#student-name", "Ida Import")
    s.find("form.form-row button[type=submit]").click()
    s.wait_text("h1.page-title", "Ida Import")
    road.student_dir = road.student_folders()[0]
    fake_mp3 = road.work / "fake.mp3"
    fake_wav = road.work / "fake.wav"
    for fake in (fake_mp3, fake_wav):
        fake.write_text("not audio")

    # --- a live recording, then an unreadable .mp3 in its place ------------------------------
    live = new_session(road, "Live")
    s.enabled_button("Start recording").click()
    s.wait_text(".recording-panel", "Recording")
    time.sleep(3.5)
    s.button("Stop").click()
    s.wait_text(".badge-success", "Saved", timeout=60)
    record = road.wait_record("the live recording's record", live / "session.md",
                              lambda f: f.get("status") == "recorded" and seconds(f) is not None)
    check(record["recording_file"] == "recording.wav", f"the live recording: {record}")
    length = seconds(record)
    shown = shown_length(s)
    check(abs(audio_duration(s) - length) < 0.5, "the player plays the live recording")
    choose_unreadable(road, "Replace with uploaded file", fake_mp3, live)
    check(shown_length(s) == shown, f"the shown length stays {shown}: {shown_length(s)}")
    played = audio_duration(s, timeout=30, reload=True)
    check(abs(played - length) < 0.5, f"the player still plays the recording: {played} s of {length} s")

    # --- an imported .webm, then an unreadable .wav in its place -----------------------------
    restart(road, "Ida Import", "Live", length)
    s = road.session
    imported = new_session(road, "Webm")
    speech = road.work / "speech.wav"
    webm = road.work / "Lesson.webm"
    subprocess.run(["flite", "-voice", "slt", "-t", "ratios and percentages", "-o", str(speech)], check=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(speech), "-c:a", "libopus", str(webm)],
                   check=True)
    s.enabled_button("Upload recording").click()
    road.choose_file_in_dialog(webm)
    s.wait_text(".badge-success", "Saved", timeout=60)
    record = road.wait_record("the import's record with its length", imported / "session.md",
                              lambda f: f.get("status") == "recorded" and seconds(f) is not None)
    check(record["recording_file"] == "recording.webm", f"the import: {record}")
    length = seconds(record)
    shown = shown_length(s)
    check(abs(audio_duration(s) - length) < 0.5, "the player plays the import")
    choose_unreadable(road, "Replace with uploaded file", fake_wav, imported)
    check(shown_length(s) == shown, f"the shown length stays {shown}: {shown_length(s)}")
    played = audio_duration(s, timeout=30, reload=True)
    check(abs(played - length) < 0.5, f"the player still plays the import: {played} s of {length} s")

    # --- an unreadable file as a session's first recording -----------------------------------
    restart(road, "Ida Import", "Webm", length)
    s = road.session
    first = new_session(road, "First")
    choose_unreadable(road, "Upload recording", fake_mp3, first)
    s.wait_text(".recording-panel", "Ready to record this session")
    check(s.enabled_button("Start recording"), "recording is still offered")


if __name__ == "__main__":
    args = parse_args()
    run(lambda: Road(args, "import"), steps)
