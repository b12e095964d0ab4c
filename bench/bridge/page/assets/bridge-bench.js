// The page of bench_window_bridge: calls commands through the pages' bridge as the interface does,
// and hands its figures to the bench program. Times are on the bench program's clock (the page
// learns the difference first), in microseconds:
// - round_trip: a trivial call's round trip through invoke, averaged over many;
// - invoke: a large git_log answer through invoke, from the call to its value, with the moment its
//   text was in the page and the time of the JSON.parse that invoke makes of it (JSON.parse is
//   watched while the call runs);
// - during: the same, while trivial calls go out one after another until it is answered.
"use strict";
(function () {
  const ipc = window.__LARCHBOW__;
  const pageClock = () => (performance.timeOrigin + performance.now()) * 1000;
  let offset = 0;
  const clock = () => pageClock() + offset;
  const TRIVIAL = "biometric_available";

  function status(text) {
    document.getElementById("status").textContent = text;
  }

  // The bench program's clock against the page's, from the exchange that took least time.
  async function calibrate() {
    let best = Infinity;
    for (let i = 0; i < 100; i++) {
      const a = pageClock();
      const native = await ipc.invoke("bench_clock");
      const b = pageClock();
      if (b - a < best) {
        best = b - a;
        offset = native - (a + b) / 2;
      }
    }
  }

  // Runs `f`, watching JSON.parse meanwhile: when it was given its longest text, and for how long it
  // parsed that text.
  const parse = JSON.parse;
  async function parseTimed(f) {
    const seen = { length: -1, at: 0, parse: 0 };
    JSON.parse = function (text) {
      const at = clock();
      try {
        return parse(text);
      } finally {
        if (text.length > seen.length) Object.assign(seen, { length: text.length, at: at, parse: clock() - at });
      }
    };
    try {
      await f();
    } finally {
      JSON.parse = parse;
    }
    return seen;
  }

  async function run() {
    const config = await ipc.invoke("bench_config");
    // A window that shows is not throttled: the splash hands over to this one.
    await ipc.invoke("splash_finish");
    await calibrate();
    const opened = await ipc.invoke("repo_open", { req: { path: config.repo } });
    const request = { req: { repo_id: opened.repo_id, max_count: config.max_count } };
    const report = { invoke: [], during: [] };

    for (let i = 0; i < 200; i++) await ipc.invoke(TRIVIAL);
    let t = clock();
    for (let i = 0; i < config.round_trips; i++) await ipc.invoke(TRIVIAL);
    report.round_trip = (clock() - t) / config.round_trips;

    await ipc.invoke("git_log", request);  // the first call warms Git's and the page's caches; not counted
    for (let i = 0; i < config.reps; i++) {
      status("Answer " + (i + 1) + " of " + config.reps);
      const start = clock();
      let end = 0;
      const parsed = await parseTimed(async () => {
        await ipc.invoke("git_log", request);
        end = clock();
      });
      report.invoke.push({ start: start, text: parsed.at, end: end, parse: parsed.parse });
    }
    for (let i = 0; i < config.reps; i++) {
      const smalls = [];
      const start = clock();
      const parsed = await parseTimed(async () => {
        let done = false;
        const large = ipc.invoke("git_log", request).then(() => {
          done = true;
        });
        while (!done) {
          const s = clock();
          await ipc.invoke(TRIVIAL);
          smalls.push([s, clock()]);
        }
        await large;
      });
      report.during.push({ start: start, text: parsed.at, smalls: smalls });
    }
    await ipc.invoke("bench_report", report);
    status("Done");
    await ipc.invoke("bench_done");
  }

  run().catch((err) => {
    ipc.invoke("bench_report", { error: String(err) }).finally(() => ipc.invoke("bench_done"));
  });
})();
