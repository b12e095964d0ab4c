// Runs inside a frame of the main page and calls through the bridge directly, as foreign content
// in a frame could; what happens goes back to the page as a message.
"use strict";
(function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const report = (value) => window.parent.postMessage(JSON.stringify(value), "*");
  if (!handlers || !handlers.ipc) {
    report({ bridge: false });
    return;
  }
  Promise.resolve(handlers.ipc.postMessage(JSON.stringify({ cmd: "ssh_dir", args: {} }))).then(
    (reply) => report({ bridge: true, ok: reply }),
    (err) => report({ bridge: true, err: String(err && err.message !== undefined ? err.message : err) }),
  );
})();
