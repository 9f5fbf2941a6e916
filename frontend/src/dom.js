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

// Wizard step 2 borrowed for another job's lines and lights (the server's
// reinstall, an update): shown with `title` and `intro`, Next held; the
// function returned puts its own texts back.
export function borrowStep2(title, intro) {
  showView('wizard-step2');
  const heading = $('step2-title');
  const lead = $('step2-intro');
  const saved = [heading.textContent, lead.textContent];
  heading.textContent = title;
  lead.textContent = intro;
  $('wizardNext2').disabled = true;
  return () => {
    [heading.textContent, lead.textContent] = saved;
  };
}

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Text from outside (model names, errors, log lines) made safe for markup.
export function escapeHTML(text) {
  return String(text ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// A rejected call's reason as text.
export const errorText = (err) => (typeof err === 'string' ? err : err?.message ?? String(err));

let bannerTimer = null;

// "Error: " + message below the page's controls for 8 seconds. With
// `advice` (what failed and what to do, in plain words) that comes first
// and the message goes below it as the detail, and the banner stays until
// the next try clears it. The banner sits in the page's flow, so that it
// never covers a button; it is scrolled into sight.
export function showError(message, advice = '') {
  const banner = $('errors');
  clearTimeout(bannerTimer);
  if (advice) {
    const first = document.createElement('strong');
    first.className = 'advice';
    first.textContent = advice;
    const detail = document.createElement('div');
    detail.className = 'detail small';
    detail.textContent = errorText(message);
    banner.replaceChildren(first, detail);
  } else {
    banner.textContent = `Error: ${errorText(message)}`;
    bannerTimer = setTimeout(() => {
      banner.hidden = true;
    }, 8000);
  }
  banner.hidden = false;
  banner.scrollIntoView?.({ block: 'nearest' });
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
