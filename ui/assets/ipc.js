// The pages' bridge to the native side, loaded first by every page.
//
// What the shell provides (and nothing more):
// - the script-message handler "ipc", registered with replies: each message is the JSON text
//   {"cmd": <command name>, "args": <argument object>}; the shell answers with the JSON text of
//   the command's value, or fails the message with the command's error text; a large value comes
//   as bytes instead: the reply is then its address on the IPC origin and its size in bytes
//   ("ipc://localhost/<token>?size=<n>", which no JSON text can start like), where this page
//   collects the value's JSON text in pieces, in order, each once ("...?from=<a>&to=<b>");
// - events: the shell calls window.__LARCHBOW__.dispatch(name, payload) with the event's name and
//   its payload as a value (never as script text).
// Window commands ("plugin:window|...") take the target window's label: {label}; the permission
// check concerns the calling window, which the shell knows from the web view the message came from.
"use strict";
(function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers ? handlers.ipc : undefined;
  const listeners = new Map();
  const HELD = "ipc://localhost/";
  // A held answer comes in pieces of this many bytes, the next one asked for while one arrives: the
  // answers of other calls wait behind at most these two on their way to the page.
  const PIECE = 256 * 1024;
  const fetchHeld = window.fetch.bind(window);

  function errorText(err) {
    if (typeof err === "string") return err;
    if (err && typeof err.message === "string") return err.message;
    return String(err);
  }

  async function collectText(address) {
    const held = /^(ipc:\/\/localhost\/[0-9a-f]{32})\?size=([0-9]+)$/.exec(address);
    if (!held) throw new Error("not an address");
    const size = Number(held[2]);
    const piece = (from) => {
      const bytes = fetchHeld(held[1] + "?from=" + from + "&to=" + Math.min(size, from + PIECE)).then((r) =>
        r.ok ? r.arrayBuffer() : Promise.reject(new Error(String(r.status))),
      );
      bytes.catch(() => {});
      return bytes;
    };
    const decoder = new TextDecoder();
    let text = "";
    let next = piece(0);
    for (let from = 0; from < size; from += PIECE) {
      const bytes = await next;
      if (from + PIECE < size) next = piece(from + PIECE);
      text += decoder.decode(bytes, { stream: true });
    }
    return text + decoder.decode();
  }

  function collect(address) {
    return collectText(address).then(
      (text) => JSON.parse(text),
      () => Promise.reject("the answer could not be collected"),
    );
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
      (reply) => {
        if (typeof reply !== "string" || reply === "") return null;
        return reply.startsWith(HELD) ? collect(reply) : JSON.parse(reply);
      },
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
