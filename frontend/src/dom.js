// Small helpers over the page: elements by id, the five views, text that
// goes into markup, and the error banner.

export const $ = (id) => document.getElementById(id);

const VIEWS = ['wizard-step1', 'wizard-step2', 'wizard-step3', 'settings-page', 'ready-card'];

// Shows one view and hides the other four.
export function showView(id) {
  for (const v of VIEWS) $(v).hidden = v !== id;
  document.body.dataset.view = id;
}

export const isShown = (id) => !$(id).hidden;

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text from outside (model names, errors, log lines) made safe for markup.
export function escapeHTML(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// A rejected call's reason as text.
export const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

let bannerTimer = null;

// "Error: " + message at the bottom of the window for 8 seconds.
export function showError(message) {
  const banner = $('errors');
  banner.textContent = `Error: ${errorText(message)}`;
  banner.hidden = false;
  clearTimeout(bannerTimer);
  bannerTimer = setTimeout(() => {
    banner.hidden = true;
  }, 8000);
}

// Sets a status line's text and its colour class ("muted", "ok", "caution",
// "fail"; none for plain text).
export function setStatus(el, text, tone = '') {
  el.textContent = text;
  el.className = `status${tone ? ` ${tone}` : ''}`;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Appends text to the setup log and keeps its end in view.
export function appendLog(text) {
  const log = $('setupLog');
  log.textContent += text;
  log.scrollTop = log.scrollHeight;
}
