// The page's bridge module in both of its shells, with the shell's side
// played by doubles: calls by name, rejection with the error's text,
// every-emission and next-only subscriptions, cancelling them.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const bridgeURL = new URL('../../frontend/src/bridge.js', import.meta.url);
let loads = 0;

// A fresh copy of the module for the shell that `window` describes.
async function load(window) {
  globalThis.window = window;
  return import(`${bridgeURL}?copy=${++loads}`);
}

test('browser tab: calls are POSTs and errors reject with their text', async () => {
  const sent = [];
  globalThis.fetch = async (url, init) => {
    sent.push([url, JSON.parse(init.body)]);
    const body = url.endsWith('/Fail') ? { error: 'gateway start: spawn refused' } : { result: 42 };
    return { status: 200, json: async () => body };
  };
  const bridge = await load({});
  assert.equal(bridge.inBrowser, true);
  assert.equal(await bridge.call('PullModel', 'A-GGUF'), 42);
  assert.deepEqual(sent[0], ['/api/call/PullModel', ['A-GGUF']]);
  await assert.rejects(bridge.call('Fail'), (err) => err === 'gateway start: spawn refused');
});

test('browser tab: events from the stream, every one or the next only', async () => {
  let stream;
  globalThis.EventSource = class {
    constructor(url) {
      assert.equal(url, '/api/events');
      stream = this;
    }
  };
  const bridge = await load({});
  const every = [];
  const next = [];
  const cancelEvery = bridge.on('pull:progress', (p) => every.push(p));
  bridge.once('pull:progress', (p) => next.push(p));
  const cancelled = [];
  const cancelNext = bridge.once('pull:done', (p) => cancelled.push(p));
  cancelNext();
  const send = (name, payload) => stream.onmessage({ data: JSON.stringify({ name, payload }) });
  send('pull:progress', '10%');
  send('pull:progress', '20%');
  send('pull:done', { success: true });
  cancelEvery();
  send('pull:progress', '30%');
  assert.deepEqual(every, ['10%', '20%']);
  assert.deepEqual(next, ['10%']);
  assert.deepEqual(cancelled, []);
});

test('window: calls are script messages, events arrive through __tndDeliver', async () => {
  const posted = [];
  const handler = {
    postMessage(message) {
      posted.push(message);
      if (message.name === 'Fail') return Promise.reject(new Error('save warning ack: disk full'));
      return Promise.resolve({ ok: true });
    },
  };
  const window = { webkit: { messageHandlers: { bridge: handler } } };
  const bridge = await load(window);
  assert.equal(bridge.inBrowser, false);
  assert.deepEqual(await bridge.call('GetSettings'), { ok: true });
  await assert.rejects(bridge.call('Fail'), (err) => err === 'save warning ack: disk full');
  bridge.show();
  assert.deepEqual(posted.at(-1), { name: '__show', args: [] });
  const seen = [];
  bridge.on('tray:open-settings', (p) => seen.push(p));
  window.__tndDeliver('tray:open-settings', null);
  assert.deepEqual(seen, [null]);
});
