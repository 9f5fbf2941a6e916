// The "Updating…" view: shown while a start's update runs, with the
// update's own lines as they grow, and left (the wizard's step as it was)
// once the status says the update has ended.
import { test } from 'node:test';
import assert from 'node:assert/strict';

const elements = new Map();
globalThis.document = {
  getElementById(id) {
    if (!elements.has(id)) elements.set(id, { id, hidden: true, textContent: '', dataset: {}, disabled: false });
    return elements.get(id);
  },
  body: { dataset: {} },
};
globalThis.window = {};
globalThis.EventSource = class {};
const light = (ok) => ({ ok, message: '' });
const up = { node: light(true), openclaw: light(true), lemonade: light(true), gateway: light(true) };
// The statuses the program answers, one a call; the last one repeats.
let answers = [];
const seen = [];
globalThis.fetch = async () => {
  seen.push({ title: elements.get('step2-title')?.textContent, log: elements.get('setupLog')?.textContent });
  const status = answers.length > 1 ? answers.shift() : answers[0];
  return { status: 200, json: async () => ({ result: status }) };
};
const { waitOutUpdate } = await import('../../frontend/src/update.js');

test('an update under way holds the page on its view until it ends', async () => {
  document.getElementById('step2-title').textContent = 'Setting up…';
  const updating = (lines) => ({ ...up, gateway: light(false), update: { active: true, lines } });
  const done = { ...up };
  // Two polls of the lights and status each round: the update grows a
  // line, then ends.
  answers = [updating(['OpenClaw 2026.3.11 → 2026.9.6']), updating(['OpenClaw 2026.3.11 → 2026.9.6', 'npm: 25 packages fetched so far']),
    updating(['OpenClaw 2026.3.11 → 2026.9.6', 'npm: 25 packages fetched so far']), done];
  const answered = await waitOutUpdate(updating(['OpenClaw 2026.3.11 → 2026.9.6']), 5);
  assert.deepEqual(answered, done);
  assert.ok(seen.some((s) => s.title === 'Updating…' && s.log === 'OpenClaw 2026.3.11 → 2026.9.6\n'), JSON.stringify(seen));
  assert.ok(seen.some((s) => s.log === 'OpenClaw 2026.3.11 → 2026.9.6\nnpm: 25 packages fetched so far\n'),
    JSON.stringify(seen));
  assert.equal(document.getElementById('step2-title').textContent, 'Setting up…');
  assert.equal(document.getElementById('wizard-step2').hidden, false);
  assert.equal(document.getElementById('wizardNext2').disabled, true);
});

test('lines the program no longer keeps are not shown twice', async () => {
  seen.length = 0;
  const updating = (lines, from) => ({ ...up, update: { active: true, lines, from } });
  answers = [updating(['b', 'c'], 1), updating(['c', 'd'], 2), { ...up }];
  await waitOutUpdate(updating(['a', 'b'], 0), 5);
  assert.equal(seen.at(-1).log, 'a\nb\nc\nd\n');
});

test('without an update the status passes straight through', async () => {
  seen.length = 0;
  const status = { ...up };
  assert.equal(await waitOutUpdate(status), status);
  assert.deepEqual(seen, []);
});
