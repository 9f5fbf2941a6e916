// The page's one way to the program: operations called by name (a promise
// each, rejected with the error's text) and named events. It hides which
// shell carries the page: the desktop window (WebKit script messages) or
// a browser tab (HTTP calls and a server-sent event stream).

const webkit = window.webkit?.messageHandlers?.bridge;
const listeners = new Map(); // event name -> Set of {fn, once}

function deliver(name, payload) {
  const set = listeners.get(name);
  if (!set) return;
  for (const l of [...set]) {
    if (l.once) set.delete(l);
    try {
      l.fn(payload);
    } catch (err) {
      console.error(`event ${name}:`, err);
    }
  }
}

function subscribe(name, fn, once) {
  const entry = { fn, once };
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(entry);
  return () => listeners.get(name)?.delete(entry);
}

// The window shell delivers events by calling this.
window.__tndDeliver = deliver;

let stream = null;
function openStream() {
  if (webkit || stream) return;
  stream = new EventSource('/api/events');
  stream.onmessage = (m) => {
    const { name, payload } = JSON.parse(m.data);
    deliver(name, payload);
  };
}

async function postCall(name, args) {
  const res = await fetch(`/api/call/${encodeURIComponent(name)}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
    credentials: 'same-origin',
  });
  let body;
  try {
    body = await res.json();
  } catch {
    throw `${name}: the program answered ${res.status}`;
  }
  if (Object.hasOwn(body, 'error')) throw body.error;
  return body.result;
}

// Calls operation `name`; resolves with its result, rejects with the
// error's text.
export function call(name, ...args) {
  if (!webkit) return postCall(name, args);
  return webkit.postMessage({ name, args }).catch((err) => {
    throw typeof err === 'string' ? err : err?.message ?? String(err);
  });
}

// Every emission of `name` until the returned function is called.
export function on(name, fn) {
  openStream();
  return subscribe(name, fn, false);
}

// The next emission of `name` only; the returned function cancels.
export function once(name, fn) {
  openStream();
  return subscribe(name, fn, true);
}

// Brings the window forward (nothing to do in a browser tab).
export function show() {
  if (webkit) webkit.postMessage({ name: '__show', args: [] }).catch(() => {});
}

// Tells the window that the page listens: events it held while the page
// was loading (a tray request that made the page again) come now.
export function pageReady() {
  if (webkit) webkit.postMessage({ name: '__ready', args: [] }).catch(() => {});
}

// True when the page runs in a browser tab rather than the window.
export const inBrowser = !webkit;
