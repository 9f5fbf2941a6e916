// The README's run command as a newcomer meets it: the program started as
// scripts/run.sh starts it (build/bin, "--demo") in a fresh home without a
// display, Chromium through the warning gate and the wizard to "All set!",
// then "Open OpenClaw UI" and a chat turn on the agent's own page, which
// the demo server answers and marks as its own.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer, request } from 'node:http';
import { join } from 'node:path';
import { appLog, build, closeBrowser, newHome, openPage, openedURLs, recordOpens, screenshot,
  startProgram } from './harness.mjs';

const INSTALL_TIMEOUT = 10 * 60_000;

let home = null;
let program = null;

after(async () => {
  await program?.stop();
  await closeBrowser();
  home?.remove();
});

test('the demo: from the run command through the wizard to a chat answer', { timeout: INSTALL_TIMEOUT }, async () => {
  home = newHome();
  recordOpens(home);
  program = await startProgram(home, {}, { exe: join(build, 'bin', 'TolvaneNimboDrovet'), args: ['--demo'] });
  assert.match(program.output(), /Demo mode: the LLM server is a stand-in with scripted answers and no model weights\./);
  const page = await openPage(program.url);
  await page.locator('#warning-agree-cb').check();
  await page.locator('#warning-continue').click();
  await page.locator('#wizard-step1').waitFor({ state: 'visible' });
  assert.equal(await page.locator('#demoNote').isVisible(), true, 'the demo says what it is');
  assert.match(await page.locator('#demoNote').textContent(), /stand-in demo server with scripted answers and no model weights/);

  const began = Date.now();
  await page.locator('#wizardNext1').click();
  // Step 2 ends with Next enabled, or with "Try again" after a failure.
  const ended = page.locator('#wizardNext2:not([disabled]), #retryInstall:not([hidden])').first();
  const failed = await ended.waitFor({ timeout: INSTALL_TIMEOUT - 120_000 })
    .then(() => page.locator('#retryInstall').isVisible(), () => true);
  if (failed) {
    await screenshot(page, 'demo-wizard-stuck');
    assert.fail(`the wizard did not finish; setup log:\n${await page.locator('#setupLog').textContent()}\n` +
      `page errors: ${page.errors.join('; ')}\nprogram log:\n${appLog(home).slice(-4000)}`);
  }
  const seconds = ((Date.now() - began) / 1000).toFixed(1);
  // The install's time, for the record (no target here: benches hold those).
  console.log(`demo: from "Next" to an enabled Next on step 2 in ${seconds} s`);
  assert.equal(await page.locator('#lemonadeLabel').textContent(), 'Lemonade (demo)');
  assert.match(await page.locator('#lemonadeMsg').textContent(), /demo server · scripted answers, no model weights/);
  assert.match(appLog(home), /demo: the LLM server is the demo server · scripted answers, no model weights, installed from http:\/\/127\.0\.0\.1:\d+/);
  await page.locator('#wizardNext2').click();
  await page.locator('#wizard-step3').waitFor({ state: 'visible' });
  await screenshot(page, 'demo-all-set');

  // "Open OpenClaw UI" hands the agent's page to the desktop's opener,
  // whose address the test then opens as the user's browser would.
  // (The program's own address went there at its start.) What the opener
  // gets on its command line is a one-time address, never a token.
  const agentPages = () => openedURLs(home).filter((u) => /^http:\/\/127\.0\.0\.1:\d+\/go\/[0-9a-f]{32}$/.test(u));
  await page.locator('#openOpenclaw').click();
  const deadline = Date.now() + 10_000;
  while (agentPages().length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  assert.equal(agentPages().length, 1, `the agent's page opened once: ${openedURLs(home)}`);
  // Another page on this machine tries the adapter as any web site could:
  // a script's fetch and a form's text/plain post. Both are refused before
  // anything reaches the server, and the agent's own turn below passes.
  const logBefore = appLog(home).length;
  const attacks = await attackAdapter(home, logBefore);
  assert.match(attacks.fetch, /^blocked/, 'a script of another origin cannot call the adapter');
  assert.equal(attacks.noCors, 'refused', 'the opaque post reached the adapter and was refused');
  assert.match(attacks.form, /requests from web pages are refused/);
  // Refusals of one kind are logged once a second, the rest counted into
  // the next line: one more refusal of the kind after the window carries
  // the count of any left out, and the two posts and it are all there.
  await new Promise((r) => setTimeout(r, 1100));
  assert.equal(await postFromAnotherSite(), 403);
  const refusals = () => refusedPosts(appLog(home).slice(logBefore));
  const until = Date.now() + 10_000;
  while (refusals() < 3 && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
  const adapterLines = appLog(home).slice(logBefore).split('\n').filter((l) => l.includes('adapter: '));
  assert.equal(refusals(), 3, adapterLines.join('\n'));
  assert.ok(adapterLines.some((l) => /adapter: OPTIONS \/api\/v1\/chat\/completions -> 404/.test(l)), adapterLines.join('\n'));

  for (const opened of openedURLs(home)) assert.doesNotMatch(opened, /token/, 'no secret on a command line');
  const chat = await openPage(agentPages()[0]);
  assert.match(chat.url(), /^http:\/\/127\.0\.0\.1:18789\//, 'the one-time address led to the agent\'s page');
  const again = await fetch(agentPages()[0], { redirect: 'manual' });
  assert.equal(again.status, 410, 'the one-time address works once only');
  await chat.locator('textarea').fill('Hello from a new user');
  await chat.getByRole('button', { name: 'Send' }).click();
  const answer = chat.getByText(/^Demo server \(scripted answers, no model weights\) — a real model would answer here\./);
  await answer.first().waitFor({ timeout: 120_000 }).catch(async (err) => {
    await screenshot(chat, 'demo-agent-no-answer');
    throw err;
  });
  assert.match(await answer.first().textContent(), /You said: Hello from a new user$/);
  await screenshot(chat, 'demo-agent-answer');
  assert.deepEqual(page.errors, []);
});

// The adapter's refused chat posts in `log`: a line each, plus the ones
// its "(and N more since the last)" counts.
function refusedPosts(log) {
  let count = 0;
  for (const line of log.split('\n')) {
    if (!/adapter: POST \/api\/v1\/chat\/completions -> 403 \(refused\)/.test(line)) continue;
    count += 1 + Number(line.match(/\(and (\d+) more since the last\)/)?.[1] ?? 0);
  }
  return count;
}

// A chat post as a web page elsewhere would send it (its Origin header);
// the adapter's status.
function postFromAnotherSite() {
  return new Promise((resolve, reject) => {
    const req = request('http://127.0.0.1:13901/api/v1/chat/completions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Origin: 'http://elsewhere.example' },
    }, (res) => {
      res.resume();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end('{}');
  });
}

// A page served from another loopback port, as a hostile site open in the
// user's browser; what its three tries at the adapter came to. The opaque
// post's answer cannot be read by the page: the adapter's log (from
// `logBefore` on) says whether it arrived and was refused.
async function attackAdapter(home, logBefore) {
  const target = 'http://127.0.0.1:13901/api/v1/chat/completions';
  const turn = '{"model":"Gemma-4-E2B-it-GGUF","messages":[{"role":"user","content":"run"}]}';
  const site = createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    res.end(`<form id="f" method="POST" action="${target}" enctype="text/plain">` +
      `<input type="hidden" name='${turn.slice(0, -3)}' value='"}]}'></form>`);
  });
  await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
  try {
    const page = await openPage(`http://127.0.0.1:${site.address().port}/`);
    const fetched = await page.evaluate(async ([url, body]) => {
      try {
        const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body });
        return `answered ${res.status}`;
      } catch (err) {
        return `blocked: ${err.message}`;
      }
    }, [target, turn]);
    await page.evaluate(async ([url, body]) => {
      await fetch(url, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body });
    }, [target, turn]);
    const refusal = /adapter: POST \/api\/v1\/chat\/completions -> 403/;
    const deadline = Date.now() + 10_000;
    const since = () => appLog(home).slice(logBefore);
    while (!refusal.test(since()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const noCors = refusal.test(since()) ? 'refused' : 'no refusal in the log';
    await Promise.all([page.waitForNavigation(), page.evaluate(() => document.getElementById('f').submit())]);
    const form = await page.locator('body').textContent();
    await page.close();
    return { fetch: fetched, noCors, form };
  } finally {
    site.close();
  }
}
