// The pages' bridge to the native side, loaded first by every page.
//
// What the shell provides (and nothing more):
// - the script-message handler "ipc", registered with replies: each message is the JSON text
//   {"cmd": <command name>, "args": <argument object>}; the shell answers with the JSON text of
//   the command's value, or fails the message with the command's error text;
// - events: the shell calls window.__LARCHBOW__.dispatch(name, payload) with the event's name and
//   its payload as a value (never as script text).
// Window commands ("plugin:window|...") take the target window's label: {label}; the permission
// check concerns the calling window, which the shell knows from the web view the message came from.
"use strict";
(function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers ? handlers.ipc : undefined;
  const listeners = new Map();

  function errorText(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    return String(err);
  }

  function invoke(cmd, args) {
    if (!port) return Promise.reject("the native bridge is not available");
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (err) {
      return Promise.reject(errorText(err));
    }
    return Promise.resolve(port.postMessage(message)).then(
      (reply) => (typeof reply === "string" && reply !== "" ? JSON.parse(reply) : null),
      (err) => Promise.reject(errorText(err)),
    );
  }

  // Resolves to a function that stops listening.
  async function listen(event, handler) {
    await invoke("plugin:event|listen", { event: event });
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(handler);
    return function unlisten() {
      const current = listeners.get(event);
      if (!current || !current.delete(handler) || current.size > 0) return;
      listeners.delete(event);
      invoke("plugin:event|unlisten", { event: event }).catch(() => {});
    };
  }

  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (err) {
        console.error(err);
      }
    }
  }

  Object.defineProperty(window, "__LARCHBOW__", {
    value: Object.freeze({ invoke: invoke, listen: listen, dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();
