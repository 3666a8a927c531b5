"""list_sessions through the page at 10, 1,000, 10,000 and 100,000 sessions: the page's own call
(window.__QUILLBAY__.invoke('list_sessions', ...), as the student screen makes it), timed in the
page from the call to its parsed answer, beside the same list timed in the store bench's process
on the same files: the command as the dispatcher runs it (no page, no bridge), the store's
operation alone, and the floor, a plain loop that opens and reads the same record files.

  program  BUILD/src/quillbay as WebKitWebDriver starts it (built with -DQUILLBAY_AUTOMATION=ON),
           its data folder made by `store_bench make-lists` (one student per size)
  store    `store_bench time-lists` on that data folder, one round per page round

The sizes run in interleaved rounds: each round times every size in the page, then every size
in the store bench; a size's calls in a round are timed in a row and averaged (200 at 10
sessions down to 1 at 100,000). Prints the medians over the rounds, the ratios to the read loop
and the load average (1 minute) over the rounds. Needs a display (run it through
tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_lists_bench.py BUILD [ROUNDS]"""

import json
import statistics
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from webdriver import Driver  # noqa: E402
from shell_bench_home import load_average, private_home, store_bench  # noqa: E402

TIMING = """
const done = arguments[arguments.length - 1];
const lists = arguments[0];
(async () => {
  const out = {};
  for (const [size, {student, calls}] of Object.entries(lists)) {
    const start = performance.now();
    let answer;
    for (let i = 0; i < calls; i++) answer = await window.__QUILLBAY__.invoke('list_sessions', {studentId: student});
    const seconds = (performance.now() - start) / calls / 1000;
    if (!Array.isArray(answer) || answer.length !== Number(size)) {
      done({error: `list_sessions of ${size} sessions gave ${Array.isArray(answer) ? answer.length : typeof answer}`});
      return;
    }
    out[size] = seconds;
  }
  done(out);
})().catch((e) => done({error: String(e)}));
"""


def main():
    build = Path(sys.argv[1]).resolve()
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    program = build / "src" / "quillbay"
    if not program.is_file():
        raise SystemExit(f"the program is not built: {program} is missing")
    bench = store_bench(build)
    with private_home("quillbay-lists-bench.") as (work, env):
        data = work / "data"
        lists = json.loads(subprocess.run([bench, "make-lists", str(data)], check=True,
                                          capture_output=True).stdout)
        config = Path(env["XDG_CONFIG_HOME"]) / "com.quillbay.app"
        config.mkdir(parents=True)
        (config / "config.json").write_text(json.dumps(
            {"dataDir": str(data), "deviceId": "bench-device", "authToken": None}))
        page = {size: [] for size in lists}
        store = {size: {"command": [], "store": [], "loop": []} for size in lists}
        loads = []
        driver = Driver(env, work / "webdriver.log")
        session = None
        try:
            session = driver.session(str(program))
            session.call("POST", "/timeouts", {"script": 600_000})
            session.wait_css("form.auth-form")
            for round_number in range(-1, rounds):  # one untimed round first
                figures = session.async_script(TIMING, lists)
                if "error" in figures:
                    raise SystemExit(f"the page's list_sessions failed: {figures['error']}")
                timed = json.loads(subprocess.run([bench, "time-lists", str(data)], check=True,
                                                  capture_output=True).stdout)
                if round_number < 0:
                    continue
                for size in lists:
                    page[size].append(figures[size])
                    for kind in store[size]:
                        store[size][kind].append(timed[size][kind])
                loads.append(load_average())
        finally:
            if session is not None:
                session.quit()
            driver.close()
    print(f"list_sessions through the page, median of {rounds} interleaved rounds, time per call; "
          f"load average {statistics.median(loads):.2f} ({min(loads):.2f}..{max(loads):.2f})")
    print(f"  {'sessions':>8} {'page':>11} {'command':>11} {'store op':>11} {'read loop':>11}"
          f" {'page/loop':>10} {'store/loop':>10} {'page/command':>12}")
    for size in lists:
        p = statistics.median(page[size])
        c, s, f = (statistics.median(store[size][k]) for k in ("command", "store", "loop"))
        print(f"  {int(size):>8} {p * 1e3:>8.3f} ms {c * 1e3:>8.3f} ms {s * 1e3:>8.3f} ms "
              f"{f * 1e3:>8.3f} ms {p / f:>9.2f}x {s / f:>9.2f}x {p / c:>11.2f}x")


if __name__ == "__main__":
    main()
