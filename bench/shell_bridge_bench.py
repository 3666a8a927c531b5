"""The bridge round trip of a small command (get_sidecar_port): page -> native -> page, timed in
the page, call by call, over sequential single calls. Needs the automation build and a display
(run it through tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_bridge_bench.py BUILD/src/quillbay [CALLS]

The web view's clock (performance.now) moves in steps (about 1 ms), longer than one call, so a
call is timed between two steps of that clock: it starts right when the clock steps, and once it
has answered, the page spins until the next step and counts its spins; the spins per millisecond,
measured over whole steps beforehand (their median), turn the spins into the time left to that
step. A call's time is then (next step - time left) - start step; a spin that the machine
interrupted makes that call's figure off by the interruption, which the percentiles show. Prints the median, the 99th percentile, the
extremes and the mean of those single calls, the clock's step and the spin rate's spread, and as a
cross-check the mean per call of batches of 20 calls timed as a whole."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from webdriver import Driver  # noqa: E402
from shell_bench_home import private_home  # noqa: E402

TIMING = """
const done = arguments[arguments.length - 1];
const calls = arguments[0];
const call = () => window.__QUILLBAY__.invoke('get_sidecar_port', {});
const now = () => performance.now();
// Spins until the clock steps: [the reading after the step, the spins it took].
const nextStep = () => {
  const from = now();
  let at, spins = 0;
  do { at = now(); spins++; } while (at === from);
  return [at, spins];
};
const sorted = (values) => [...values].sort((x, y) => x - y);
const at = (values, q) => values[Math.min(values.length - 1, Math.floor(q * values.length))];
(async () => {
  // The clock's step, and the spins per millisecond over whole steps (median of 200), after
  // spinning long enough for the engine to have compiled the loop.
  const rates = [];
  let step = Infinity;
  for (let i = 0; i < 300; i++) nextStep();
  for (let i = 0; i < 200; i++) {
    const [start] = nextStep();
    const [end, spins] = nextStep();
    step = Math.min(step, end - start);
    rates.push(spins / (end - start));
  }
  const rate = at(sorted(rates), 0.5);
  for (let i = 0; i < 200; i++) await call();
  const times = [];
  for (let i = 0; i < calls; i++) {
    const [start] = nextStep();
    await call();
    const [end, spins] = nextStep();
    times.push(end - spins / rate - start);
  }
  const batches = [];
  for (let i = 0; i < Math.ceil(calls / 20); i++) {
    const [start] = nextStep();
    for (let j = 0; j < 20; j++) await call();
    batches.push((now() - start) / 20);
  }
  const single = sorted(times);
  done({calls, median: at(single, 0.5), p99: at(single, 0.99), min: single[0],
        max: single[single.length - 1], mean: times.reduce((s, t) => s + t, 0) / times.length,
        batchMean: batches.reduce((s, t) => s + t, 0) / batches.length, step,
        rateLow: at(sorted(rates), 0.05) / rate, rateHigh: at(sorted(rates), 0.95) / rate});
})();
"""


def main():
    program = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    with private_home("quillbay-bridge-bench.") as (work, env):
        driver = Driver(env, work / "webdriver.log")
        session = driver.session(str(Path(program).resolve()))
        session.call("POST", "/timeouts", {"script": 600_000})  # WebDriver's default is 30 s
        r = session.async_script(TIMING, calls)
        session.quit()
        driver.close()
    print(f"bridge round trip of get_sidecar_port, {r['calls']} sequential single calls: "
          f"median {r['median']:.3f} ms, p99 {r['p99']:.3f} ms "
          f"(min {r['min']:.3f}, max {r['max']:.3f}, mean {r['mean']:.3f})")
    print(f"  clock step {r['step']:.4f} ms; spin rate 5th..95th percentile "
          f"{r['rateLow']:.3f}..{r['rateHigh']:.3f} of its median; "
          f"cross-check: batches of 20 timed whole, mean {r['batchMean']:.3f} ms per call")


if __name__ == "__main__":
    main()
