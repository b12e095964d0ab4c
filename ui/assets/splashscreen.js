// The splash window: shows itself once its page has loaded and follows the start-up progress.
"use strict";
(function () {
  const ipc = window.__LARCHBOW__;
  const SPLASH = "splashscreen";

  function render(percent, message) {
    const value = Math.max(0, Math.min(100, Number(percent) || 0));
    document.getElementById("splash-progress-bar").style.width = value + "%";
    document.getElementById("splash-progress").setAttribute("aria-valuenow", String(value));
    if (typeof message === "string") document.getElementById("splash-message").textContent = message;
  }

  ipc
    .listen("splash-progress", (payload) => {
      if (payload && typeof payload === "object") render(payload.percent, payload.message);
    })
    .catch((err) => console.error(err));

  // A hidden web view may not run animation frames, so the window is shown from a plain task once
  // the page and its icon have loaded.
  window.addEventListener("load", () => {
    setTimeout(() => {
      ipc
        .invoke("plugin:window|show", { label: SPLASH })
        .then(() => ipc.invoke("plugin:window|set_focus", { label: SPLASH }))
        .catch((err) => console.error(err));
    }, 0);
  });
})();
