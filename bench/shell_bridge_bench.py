"""The bridge round trip of a small command (get_sidecar_port): page -> native -> page, timed in
the page, call by call, over sequential single calls, beside its floor:

  program  BUILD/src/quillbay, the program as WebKitWebDriver starts it (built with
           -DQUILLBAY_AUTOMATION=ON), calling window.__QUILLBAY__.invoke
  floor    a bare WebKitGTK view with the program's engine settings whose native handler answers
           every message at once (bench_shell_bare_window --bridge --like-program), called
           through window.__BARE__.invoke, which posts the same JSON text and parses the answer
           as the program's bridge does

Both windows stay open side by side; the calls run in blocks, a block on the program then one on
the floor, ten times. Needs a display (run it through tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_bridge_bench.py BUILD [CALLS]

The web view's clock (performance.now) moves in steps (1 ms here), longer than one call. A call
starts right when the clock steps; once it has answered, the page spins until the next step
(counting `left` spins) and then over one more whole step (counting `whole` spins). The call took
(answer's step - start) - (time left to that step), the time left being `left` spins at the rate
of `whole` spins per step measured just then. The clock proves that the answer came within the
last step before the answer's step, so each figure is kept within that step: a spin that the
machine interrupted can make a figure wrong by up to one step, never negative (a figure that the
spins would put outside that step is held at its edge, and counted). Prints the median, the 99th
percentile, the largest and the mean of those single calls for each (not the smallest: below the
spread of the spin rate a call's figure says only that it was short), the program's ratios to the
floor, the load average (1 minute) over the blocks, the spread of the spin rate from one step to
the next (how well the time left to a step is known), and as a cross-check the mean per call of
batches of 20 calls timed as a whole."""

import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from webdriver import Driver  # noqa: E402
from shell_bench_home import bare_command, load_average, private_home  # noqa: E402

BLOCKS = 10

TIMING = """
const done = arguments[arguments.length - 1];
const calls = arguments[0];
const bridge = arguments[1] ? window.__BARE__ : window.__QUILLBAY__;
const call = () => bridge.invoke('get_sidecar_port', {});
const now = () => performance.now();
// Spins until the clock steps: [the reading after the step, the spins it took].
const nextStep = () => {
  const from = now();
  let at, spins = 0;
  do { at = now(); spins++; } while (at === from);
  return [at, spins];
};
(async () => {
  // Long enough for the engine to have compiled the loop; the clock's step.
  for (let i = 0; i < 300; i++) nextStep();
  let step = Infinity;
  for (let i = 0; i < 50; i++) {
    const [start] = nextStep();
    const [end] = nextStep();
    step = Math.min(step, end - start);
  }
  for (let i = 0; i < 50; i++) await call();
  const times = [];
  let held = 0;
  for (let i = 0; i < calls; i++) {
    const [start] = nextStep();
    await call();
    const [end, left] = nextStep();
    const [next, whole] = nextStep();
    const estimate = (end - start) - left * (next - end) / whole;
    const steps = Math.max(1, Math.round((end - start) / step));
    const kept = Math.min(steps * step, Math.max((steps - 1) * step, estimate));
    if (kept !== estimate) held++;
    times.push(kept);
  }
  // The spread of the spin rate from one whole step to the next, which bounds how well the
  // time left to a step is known.
  const rates = [];
  for (let i = 0; i < 100; i++) {
    nextStep();
    const [, first] = nextStep();
    const [, second] = nextStep();
    rates.push(first / second);
  }
  const batches = [];
  for (let i = 0; i < Math.ceil(calls / 20); i++) {
    const [start] = nextStep();
    for (let j = 0; j < 20; j++) await call();
    batches.push((now() - start) / 20);
  }
  done({times, batches, step, held, rates});
})();
"""


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def summary(times):
    return {"median": statistics.median(times), "p99": percentile(times, 0.99), "max": max(times),
            "mean": statistics.fmean(times)}


def main():
    build = Path(sys.argv[1]).resolve()
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    program = build / "src" / "quillbay"
    if not program.is_file():
        raise SystemExit(f"the program is not built: {program} is missing")
    floor = bare_command(build, "--stay", "--bridge", "--like-program")
    per_block = max(1, calls // BLOCKS)
    results = {name: {"times": [], "batches": [], "held": 0} for name in ("program", "floor")}
    rates, steps, loads = [], set(), []
    with private_home("quillbay-bridge-bench.") as (work, env):
        drivers, sessions = [], {}
        try:
            for name, binary, args in (("program", str(program), ["--automation"]),
                                       ("floor", floor[0], ["--automation", *floor[1:]])):
                driver = Driver(env, work / f"webdriver-{name}.log")
                drivers.append(driver)
                sessions[name] = driver.session(binary, args)
                # WebDriver's default script time-out is 30 s.
                sessions[name].call("POST", "/timeouts", {"script": 600_000})
            for _ in range(BLOCKS):
                for name, session in sessions.items():
                    r = session.async_script(TIMING, per_block, name == "floor")
                    results[name]["times"] += r["times"]
                    results[name]["batches"] += r["batches"]
                    results[name]["held"] += r["held"]
                    rates += r["rates"]
                    steps.add(r["step"])
                loads.append(load_average())
        finally:
            for session in sessions.values():
                session.quit()
            for driver in drivers:
                driver.close()
    figures = {name: summary(r["times"]) for name, r in results.items()}
    print(f"bridge round trip of get_sidecar_port, {per_block * BLOCKS} sequential single calls each, "
          f"in {BLOCKS} blocks in turn; load average {statistics.median(loads):.2f} "
          f"({min(loads):.2f}..{max(loads):.2f})")
    for name, label in (("program", "program"), ("floor", "floor: bare view that answers at once")):
        f = figures[name]
        print(f"  {label}: median {f['median']:.3f} ms, p99 {f['p99']:.3f} ms (max {f['max']:.3f}, "
              f"mean {f['mean']:.3f}); batches of 20 timed whole: "
              f"{statistics.fmean(results[name]['batches']):.3f} ms per call; "
              f"{results[name]['held']} calls held within their step")
    p, b = figures["program"], figures["floor"]
    batch_ratio = statistics.fmean(results["program"]["batches"]) / statistics.fmean(
        results["floor"]["batches"])
    print(f"  program / floor: median {p['median'] / b['median']:.2f}, p99 {p['p99'] / b['p99']:.2f}, "
          f"batch mean {batch_ratio:.2f}")
    print(f"  clock step {', '.join(f'{s:.4f}' for s in sorted(steps))} ms; spin rate of one step to "
          f"the next, 5th..95th percentile {percentile(rates, 0.05):.3f}..{percentile(rates, 0.95):.3f}")


if __name__ == "__main__":
    main()
