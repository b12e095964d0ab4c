// The probe pages' script: calls commands through the same bridge as the interface and writes
// every answer, as {"ok": value} or {"err": text}, into a JSON file of the SSH folder of the
// isolated home, where the test reads it. Each window writes its own file:
// "probe-splashscreen.json" and then "probe-main.json". The large answer that the main page got is
// written beside them ("probe-big-log.json": the value as invoke answered it), for the test to
// compare with what the headless program answers. When the test ends the main page's web process,
// the page loaded again in its place writes "probe-after-crash-<round>.json", the round being what
// the test wrote into "probe-crash" before it.
"use strict";
(function () {
  const ipc = window.__LARCHBOW__;
  const role = document.body.dataset.probe;

  async function answer(cmd, args) {
    try {
      return { ok: await ipc.invoke(cmd, args) };
    } catch (err) {
      return { err: err };
    }
  }

  // A call through the bridge without invoke's decoding: what the shell replies, as it is.
  const port = window.webkit.messageHandlers.ipc;
  const postMessage = port.postMessage;
  function rawCall(cmd, args) {
    return Promise.resolve(postMessage.call(port, JSON.stringify({ cmd: cmd, args: args })));
  }
  function rawAnswer(cmd, args) {
    return rawCall(cmd, args).then(
      (reply) => ({ ok: reply }),
      (err) => ({ err: err && err.message !== undefined ? err.message : String(err) }),
    );
  }

  // The reply that says that the answer comes as bytes, under a token.
  function isMarker(reply) {
    return typeof reply === "string" && /^#[0-9a-f]+$/.test(reply);
  }

  // Runs `f` while watching the replies that invoke gets: `onMarker` runs as soon as one says that
  // its answer comes as bytes (before invoke itself sees the reply).
  async function watchingReplies(onMarker, f) {
    port.postMessage = function (message) {
      const reply = Promise.resolve(postMessage.call(port, message));
      reply.then((r) => (isMarker(r) ? onMarker() : null)).catch(() => {});
      return reply;
    };
    try {
      return await f();
    } finally {
      delete port.postMessage;
    }
  }

  function writeFile(dir, name, contents) {
    return ipc.invoke("ssh_write_text_file", { req: { path: dir + "/" + name, contents: contents } });
  }

  // The large history the test made (a git_log page of a few megabytes, with text beyond ASCII).
  async function bigLogRequest(home) {
    const opened = await ipc.invoke("repo_open", { req: { path: home + "/big" } });
    return { req: { repo_id: opened.repo_id, max_count: 50000 } };
  }

  function pause(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  async function report(dir, results) {
    // The command replaces the file in one step: the test never reads a half-written report.
    const path = dir + "/probe-" + role + ".json";
    await ipc.invoke("ssh_write_text_file", { req: { path: path, contents: JSON.stringify(results) } });
  }

  function status(text) {
    const el = document.getElementById(role === "main" ? "status" : "splash-message");
    if (el) el.textContent = text;
  }

  // The splash window: what its page may and may not call. It shows itself only after its report
  // is written, so the hand-over (which waits for the splash window to show) cannot close it first.
  async function probeSplash() {
    const results = {};
    const dir = await answer("ssh_dir");
    results.ssh_dir = dir;
    results.app_distribution = await answer("app_distribution");
    results.window_close = await answer("plugin:window|close", { label: "splashscreen" });
    results.window_hide = await answer("plugin:window|hide", { label: "main" });
    results.app_version = await answer("plugin:app|version");
    results.store_get = await answer("plugin:store|get", { rid: 0, key: "x" });
    results.event_emit = await answer("plugin:event|emit", { event: "probe-splash", payload: null });
    await report(dir.ok, results);
    status("Reported");
    await ipc.invoke("plugin:window|show", { label: "splashscreen" }).catch(() => {});
  }

  // A frame of this page calling the bridge directly: what it reports, or "no report" when nothing
  // comes back, with the page policy's refusals ("{directive} {blocked address}") meanwhile.
  function frameCall(attributes) {
    return new Promise((resolve) => {
      const frame = document.createElement("iframe");
      const refusals = [];
      // A frame that the policy refuses never loads: no need to wait for its report.
      const onViolation = (e) => {
        refusals.push(e.effectiveDirective + " " + e.blockedURI);
        if (e.effectiveDirective === "frame-src") setTimeout(() => finish("no report"), 0);
      };
      document.addEventListener("securitypolicyviolation", onViolation);
      let done = false;
      const finish = (value) => {
        if (done) return;
        done = true;
        window.removeEventListener("message", onMessage);
        document.removeEventListener("securitypolicyviolation", onViolation);
        frame.remove();
        resolve({ report: value, refusals: refusals });
      };
      const onMessage = (event) => {
        if (event.source !== frame.contentWindow) return;
        try {
          finish(JSON.parse(event.data));
        } catch (e) {
          finish({ unreadable: String(event.data) });
        }
      };
      window.addEventListener("message", onMessage);
      for (const [k, v] of Object.entries(attributes)) frame.setAttribute(k, v);
      document.body.appendChild(frame);
      setTimeout(() => finish("no report"), 5000);
    });
  }

  async function probeMain() {
    const results = {};
    const dir = await answer("ssh_dir");
    const home = dir.ok.replace(/\/\.ssh$/, "");
    // The splash window's report first: until then it must stay.
    results.splash_report = { err: "not found" };
    for (let i = 0; i < 600; i++) {
      const r = await answer("ssh_read_text_file", { path: dir.ok + "/probe-splashscreen.json" });
      if (r.ok !== undefined) {
        results.splash_report = { ok: "read" };
        break;
      }
      await pause(50);
    }
    // The normal start-up hand-over.
    results.splash_progress = await answer("splash_progress", { percent: 80, message: "Probing" });
    results.splash_finish = await answer("splash_finish");

    // Synchronous commands.
    results.app_distribution = await answer("app_distribution");
    results.ssh_dir = dir;
    // Git, asynchronous: the test's repository and a new one.
    const opened = await answer("repo_open", { req: { path: home + "/repo" } });
    results.repo_open = opened;
    results.git_status = await answer("git_status", { req: { repo_id: opened.ok ? opened.ok.repo_id : "" } });
    results.git_init = await answer("git_init", { req: { path: home + "/new-repo", initial_branch: "main" } });
    // Refusals of the dispatcher and of the commands.
    results.git_init_bad_args = await answer("git_init", { req: { path: 42 } });
    results.git_status_no_req = await answer("git_status", {});
    results.git_status_unknown_repo = await answer("git_status", { req: { repo_id: "no-such-repo" } });
    results.unknown_command = await answer("no_such_command", {});
    // The permission table from "main".
    results.app_version = await answer("plugin:app|version");
    results.window_set_title = await answer("plugin:window|set_title", { label: "main", value: "x" });
    results.os_hostname = await answer("plugin:os|hostname");
    results.unknown_plugin = await answer("plugin:nothing|here");
    // An event for a window by its label: delivered to a window there, refused for a label that
    // names none (labels compare byte for byte).
    results.emit_to_main = await answer("plugin:event|emit_to", { event: "probe-main", target: "main", payload: null });
    results.emit_to_nobody = await answer("plugin:event|emit_to", { event: "probe-main", target: "MAIN", payload: null });
    // Cut at its NUL, the path would open another file than the one named.
    results.open_path_nul = await answer('plugin:opener|open_path', {path: home + '/repo/a.txt\u0000.x'});
    results.ssh_write_nul =
        await answer('ssh_write_text_file', {req: {path: '~/.ssh/rc\u0000.x', contents: 'x'}});
    // The bridge itself: a message that is not a call.
    results.not_a_call = await Promise.resolve(window.webkit.messageHandlers.ipc.postMessage("[1]")).then(
      (reply) => ({ ok: reply }),
      (err) => ({ err: err && err.message !== undefined ? err.message : String(err) }),
    );
    // Half of a character pair in an argument: JSON.stringify writes it as an escape that stands
    // for no character.
    results.lone_surrogate = await rawAnswer("app_distribution", { note: "\ud800" });
    // Content of another origin would have to come in through a frame: one sandboxed into an
    // origin of its own, and a page in a frame.
    results.frame_sandboxed = await frameCall({
      sandbox: "allow-scripts",
      srcdoc: '<script src="app://localhost/assets/probe-frame.js"></script>',
    });
    results.frame_page = await frameCall({ src: "/probe-frame.html" });

    // Large answers. The value as invoke answers it, and its error as the command's text.
    const bigLog = await bigLogRequest(home);
    const log = await answer("git_log", bigLog);
    await writeFile(dir.ok, "probe-big-log.json", JSON.stringify(log.ok === undefined ? null : log.ok));
    results.big_log = log.ok ? { ok: { commits: log.ok.commits.length } } : log;
    results.big_log_unknown_repo = await answer("git_log", { req: { repo_id: "no-such-repo", max_count: 50000 } });
    // The reply says that the answer comes as bytes.
    const marker = await rawCall("git_log", bigLog).catch((err) => ({ err: String(err) }));
    results.large_reply = isMarker(marker) ? "a marker" : typeof marker === "string" ? marker.slice(0, 100) : marker;
    const rawToken = isMarker(marker) ? marker.slice(1) : "";
    results.token_digits = rawToken.length;
    // A script of the page that guesses the token of the next large answer cannot answer its call
    // in its place: it tries the tokens that follow the last one, as a counter would make them.
    const guesses = [];
    for (let k = 1; k <= 16; k++) {
      if (/^[0-9]+$/.test(rawToken)) guesses.push(String(Number(rawToken) + k));
      const next = (BigInt("0x" + (rawToken || "0")) + BigInt(k)).toString(16);
      guesses.push(next.padStart(rawToken.length, "0"));
    }
    const taken = guesses.filter((g) => ipc.deliver(g, "last", '{"forged": true}') === true);
    const next = await answer("git_log", bigLog);
    results.forged_answer = {
      taken: taken.length,
      answer: next.ok ? (next.ok.forged ? "the forged one" : { commits: next.ok.commits.length }) : next,
    };
    // The raw call's answer, which no call of the page waits on, never entered the page's table of
    // deliveries; nor does an answer for a token that nothing waits on.
    results.unclaimed = {
      kept: rawToken !== "" && tokensSeen.includes(rawToken),
      taken: ipc.deliver("0123456789abcdef0123456789abcdef", "more", "x"),
    };
    // A small call made as soon as a large answer is on its way is answered before it.
    const order = [];
    let during = null;
    await watchingReplies(
      () => {
        during = answer("app_distribution").then((r) => {
          order.push("small call");
          return r;
        });
      },
      () => answer("git_log", bigLog).then(() => order.push("large answer")),
    );
    results.call_during_delivery = { answer: await during, order: order };
    // The page goes while a large answer of its own is on its way: the next page of this window
    // gets nothing of it, and its own large answers as before.
    rawCall("git_log", bigLog).catch(() => {});
    sessionStorage.setItem("probe-reloaded", JSON.stringify({ results: results }));
    location.reload();
  }

  // The tokens that reach this page's bridge (as keys of its table of deliveries).
  const tokensSeen = [];
  const mapSet = Map.prototype.set;
  Map.prototype.set = function (key, value) {
    if (typeof key === "string" && /^[0-9a-f]+$/.test(key)) tokensSeen.push(key);
    return mapSet.call(this, key, value);
  };

  // The main page again, after its reload: the last checks, the report, then the end.
  async function probeReloaded(saved) {
    const dir = await answer("ssh_dir");
    const results = saved.results;
    // Time for whatever the page before left on its way, then a large answer of this page's own.
    await pause(1500);
    const strays = tokensSeen.slice();
    const log = await answer("git_log", await bigLogRequest(dir.ok.replace(/\/\.ssh$/, "")));
    results.after_reload = {
      strays: strays,
      large: log.ok ? { commits: log.ok.commits.length } : log,
      tokens: tokensSeen.length - strays.length,
    };
    await report(dir.ok, results);
    status("Reported");
    await untilQuit(dir.ok, false);
  }

  // The test looks at the windows, then asks the page to end the program with its own command.
  // Meanwhile, when it writes round 1 into "probe-crash", the page starts a large call and says so
  // ("probe-armed-1"), and the test ends the page's web process while the call is on its way.
  async function untilQuit(dir, armed) {
    for (;;) {
      const r = await answer("ssh_read_text_file", { path: dir + "/probe-quit" });
      if (r.ok !== undefined) break;
      const crash = armed ? {} : await answer("ssh_read_text_file", { path: dir + "/probe-crash" });
      if (crash.ok !== undefined && crash.ok.trim() === "1") {
        armed = true;
        rawCall("git_log", await bigLogRequest(dir.replace(/\/\.ssh$/, ""))).catch(() => {});
        await writeFile(dir, "probe-armed-1", "armed");
      }
      await pause(100);
    }
    await ipc.invoke("plugin:process|exit", { code: 7 });
  }

  // The main page loaded again after the test ended its web process: calls work; in the first round
  // nothing of the lost page's large answer arrives, and a large answer of its own does.
  async function probeAfterCrash(dir, round) {
    const results = { round: round };
    if (round === "1") {
      // Time for whatever the lost page left on its way.
      await pause(1500);
      results.strays = tokensSeen.slice();
    }
    results.small = await answer("app_distribution");
    if (round === "1") {
      const log = await answer("git_log", await bigLogRequest(dir.replace(/\/\.ssh$/, "")));
      results.large = log.ok ? { commits: log.ok.commits.length } : log;
      results.tokens = tokensSeen.length - results.strays.length;
    }
    await writeFile(dir, "probe-after-crash-" + round + ".json", JSON.stringify(results));
    status("Reported");
    await untilQuit(dir, true);
  }

  async function start() {
    if (role !== "main") return probeSplash();
    const reloaded = sessionStorage.getItem("probe-reloaded");
    if (reloaded) {
      sessionStorage.removeItem("probe-reloaded");
      return probeReloaded(JSON.parse(reloaded));
    }
    const dir = await answer("ssh_dir");
    const crash = await answer("ssh_read_text_file", { path: dir.ok + "/probe-crash" });
    return crash.ok === undefined ? probeMain() : probeAfterCrash(dir.ok, crash.ok.trim());
  }

  start().catch((err) => status("Probe failed: " + err));
})();
