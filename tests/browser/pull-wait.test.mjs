// "Pull a model and wait": each wait takes only its own model's result, so
// a download that a newer one cancelled does not answer the newer wait.
import { test } from 'node:test';
import assert from 'node:assert/strict';

let stream;
globalThis.window = {};
globalThis.EventSource = class {
  constructor() {
    stream = this;
  }
};
const started = [];
globalThis.fetch = async (url, init) => {
  started.push([url, JSON.parse(init.body)]);
  const refused = JSON.parse(init.body)[0] === 'Refused-GGUF';
  return { status: 200, json: async () => ({ result: refused ? { success: false, error: 'busy' } : { success: true } }) };
};
const { pullAndWait } = await import('../../frontend/src/progress.js');
const send = (payload) => stream.onmessage({ data: JSON.stringify({ name: 'pull:done', payload }) });
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

test("a cancelled older download does not answer the newer model's wait", async () => {
  const older = pullAndWait('A-GGUF');
  await tick();
  const newer = pullAndWait('B-GGUF');
  await tick();
  send({ success: false, canceled: true, model: 'A-GGUF' });
  send({ success: true, model: 'B-GGUF' });
  assert.deepEqual(await newer, { success: true, model: 'B-GGUF' });
  assert.deepEqual(await older, { success: false, canceled: true, model: 'A-GGUF' });
  assert.deepEqual(started.map(([url, args]) => [url, args[0]]),
    [['/api/call/PullModel', 'A-GGUF'], ['/api/call/PullModel', 'B-GGUF']]);
});

test('a refused start answers at once and leaves no waiter behind', async () => {
  assert.deepEqual(await pullAndWait('Refused-GGUF'), { success: false, error: 'busy' });
  const next = pullAndWait('C-GGUF');
  await tick();
  send({ success: true, model: 'C-GGUF' });
  assert.deepEqual(await next, { success: true, model: 'C-GGUF' });
});
