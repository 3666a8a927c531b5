"""The bridge round trip of a small command (get_sidecar_port): page -> native -> page, timed in
the page with performance.now() over sequential calls. The web view's timer steps by 1 ms, so
single calls cannot be timed: the figures are per-call times of batches of 20 sequential calls
(the batch's time divided by 20), their median and 99th percentile over all batches. Needs the automation build and a display
(run it through tests/support/with-xvfb.sh):

    with-xvfb.sh python3 bench/shell_bridge_bench.py BUILD/src/quillbay [BATCHES]

Prints the median and the 99th percentile in milliseconds, and the timer's resolution."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from webdriver import Driver  # noqa: E402
from shell_bench_home import private_home  # noqa: E402


def main():
    program = sys.argv[1]
    batches = int(sys.argv[2]) if len(sys.argv) > 2 else 500
    with private_home("quillbay-bridge-bench.") as (work, env):
        driver = Driver(env, work / "webdriver.log")
        session = driver.session(str(Path(program).resolve()))
        result = session.async_script(
            "const done = arguments[arguments.length - 1]; const batches = arguments[0]; const size = 20;"
            "(async () => {"
            "  let tick = Infinity, a = performance.now();"
            "  for (let i = 0; i < 10000; i++) { const b = performance.now();"
            "    if (b > a) { tick = Math.min(tick, b - a); a = b; } }"
            "  for (let i = 0; i < 200; i++) await window.__QUILLBAY__.invoke('get_sidecar_port', {});"
            "  const times = [];"
            "  for (let i = 0; i < batches; i++) {"
            "    const t0 = performance.now();"
            "    for (let j = 0; j < size; j++) await window.__QUILLBAY__.invoke('get_sidecar_port', {});"
            "    times.push((performance.now() - t0) / size);"
            "  }"
            "  times.sort((x, y) => x - y);"
            "  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];"
            "  done({median: at(0.5), p99: at(0.99), min: times[0], max: times[times.length - 1],"
            "        tick: tick, calls: batches * size});"
            "})();", batches)
        session.quit()
        driver.close()
        print(f"bridge round trip of get_sidecar_port, {result['calls']} sequential calls in batches of 20: "
              f"median {result['median']:.3f} ms, p99 {result['p99']:.3f} ms "
              f"(min {result['min']:.3f}, max {result['max']:.3f}; timer step {result['tick']:.4f} ms)")


if __name__ == "__main__":
    main()
