// The main window: its drawn title bar and the start-up hand-over from the splash window.
"use strict";
(function () {
  const ipc = window.__LARCHBOW__;
  const MAIN = "main";
  const SPLASH = "splashscreen";
  // How long the page waits for the native hand-over before it shows itself.
  const HANDOVER_TIMEOUT_MS = 2500;

  function windowCommand(name, args) {
    return ipc.invoke("plugin:window|" + name, Object.assign({ label: MAIN }, args));
  }

  function ignore() {}

  function setStatus(text) {
    const status = document.getElementById("status");
    if (status) status.textContent = text;
  }

  // Title bar: dragging moves the window, a double click toggles maximize, and the three buttons.
  function setUpTitleBar() {
    const bar = document.getElementById("titlebar");
    bar.addEventListener("mousedown", (event) => {
      if (event.button !== 0 || event.target.closest(".titlebar-button")) return;
      if (event.detail === 2) {
        windowCommand("toggle_maximize").catch(ignore);
      } else {
        windowCommand("start_dragging").catch(ignore);
      }
    });
    document.getElementById("titlebar-minimize").addEventListener("click", () => {
      windowCommand("minimize").catch(ignore);
    });
    document.getElementById("titlebar-maximize").addEventListener("click", () => {
      windowCommand("toggle_maximize").catch(ignore);
    });
    document.getElementById("titlebar-close").addEventListener("click", () => {
      windowCommand("close").catch(ignore);
    });
  }

  function progress(percent, message) {
    return ipc.invoke("splash_progress", { percent: percent, message: message }).catch(ignore);
  }

  // The page's own way out when the hand-over does not come: show this window and close the splash
  // window if it is still there.
  async function revealOurselves() {
    await windowCommand("show").catch(ignore);
    await windowCommand("set_focus").catch(ignore);
    await ipc.invoke("plugin:window|set_always_on_top", { label: SPLASH, value: false }).catch(ignore);
    await ipc.invoke("plugin:window|close", { label: SPLASH }).catch(ignore);
  }

  async function start() {
    let handedOver = false;
    const fallback = setTimeout(() => {
      if (!handedOver) {
        handedOver = true;
        revealOurselves();
      }
    }, HANDOVER_TIMEOUT_MS);

    await progress(40, "Loading interface");
    await ipc.invoke("mcp_window_ready", { ready: true }).catch(ignore);
    await progress(80, "Preparing workspace");
    setStatus("Ready");
    try {
      await ipc.invoke("splash_finish");
      handedOver = true;
      clearTimeout(fallback);
    } catch (err) {
      if (!handedOver) {
        handedOver = true;
        clearTimeout(fallback);
        revealOurselves();
      }
    }
  }

  // Close to background: stored in this page's storage, off by default, handed to the native side
  // at start and on every change (with the tray's labels).
  const CLOSE_TO_BACKGROUND_KEY = "larchbow-close-to-background";

  function applyCloseToBackground(enabled) {
    return ipc
      .invoke("set_close_to_background", { enabled: enabled, showLabel: "Show Larchbow", quitLabel: "Quit" })
      .catch((err) => console.error(err));
  }

  function setUpCloseToBackground() {
    const box = document.getElementById("close-to-background");
    let stored = false;
    try {
      stored = window.localStorage.getItem(CLOSE_TO_BACKGROUND_KEY) === "true";
    } catch (e) {}
    box.checked = stored;
    applyCloseToBackground(stored);
    box.addEventListener("change", () => {
      try {
        window.localStorage.setItem(CLOSE_TO_BACKGROUND_KEY, box.checked ? "true" : "false");
      } catch (e) {}
      applyCloseToBackground(box.checked);
    });
  }

  setUpTitleBar();
  setUpCloseToBackground();
  start();
})();
