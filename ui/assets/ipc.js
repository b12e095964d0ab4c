// The pages' bridge to the native side, loaded first by every page.
//
// What the shell provides (and nothing more):
// - the script-message handler "ipc", registered with replies: each message is the JSON text
//   {"cmd": <command name>, "args": <argument object>}; the shell answers with the JSON text of
//   the command's value, or fails the message with the command's error text; a large value comes
//   as bytes instead: the reply is then "#<token>" (no JSON text starts with "#"; the token is
//   random), and the shell's module in the page's process hands the value's JSON text over in
//   slices, in order, through window.__LARCHBOW__.deliver(token, "more" | "last", slice), or an
//   error's text instead through deliver(token, "error", text); deliver answers whether a call
//   waits on the token and keeps nothing when none does (the module asks with an empty slice first,
//   and again for a while: the reply may reach this script after the module is ready);
// - events: the shell calls window.__LARCHBOW__.dispatch(name, payload) with the event's name and
//   its payload as a value (never as script text).
// Window commands ("plugin:window|...") take the target window's label: {label}; the permission
// check concerns the calling window, which the shell knows from the web view the message came from.
"use strict";
(function () {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers ? handlers.ipc : undefined;
  const listeners = new Map();
  // Large answers that calls wait on, by the token that each call's reply named: the slices in so
  // far and how to settle the call. Only a call's reply puts a token here: an answer for any other
  // token (one that no call waits on, or a guess of a script) is turned away and nothing of it kept.
  const waiting = new Map();

  function deliver(token, status, value) {
    const call = typeof token === "string" ? waiting.get(token) : undefined;
    if (!call) return false;
    if (status === "more") {
      if (value !== "") call.slices.push(String(value));
      return true;
    }
    waiting.delete(token);
    if (status === "last") {
      // Joined as a chain of concatenations, which costs nothing here: the text is laid out whole
      // once, by the JSON.parse that reads it, while nothing else of the page's could run anyway.
      let text = call.slices.length > 0 ? call.slices[0] : "";
      for (let i = 1; i < call.slices.length; i++) text += call.slices[i];
      text += String(value);
      call.slices = [];
      call.resolve(text);
    } else {
      call.slices = [];
      call.reject(typeof value === "string" ? value : "the answer could not be delivered");
    }
    return true;
  }

  // The text of the answer delivered under `token`, or its error's text.
  function delivered(token) {
    return new Promise((resolve, reject) => {
      waiting.set(token, { slices: [], resolve: resolve, reject: reject });
    });
  }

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
      (reply) => {
        if (typeof reply !== "string" || reply === "") return null;
        if (reply.startsWith("#")) return delivered(reply.slice(1)).then((text) => JSON.parse(text));
        return JSON.parse(reply);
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
    value: Object.freeze({ invoke: invoke, listen: listen, dispatch: dispatch, deliver: deliver }),
    writable: false,
    configurable: false,
  });
})();
