// The pages in Debian's Chromium against the real program (browser-shell
// mode) in temporary homes: the warning gate, a fresh machine through the
// wizard to "All set!" with the real agent installed from the npm cache
// and the stand-in LLM server from a loopback release host, the ready
// panel, the settings page, and the server's reinstall. The cases share
// one home after the install (a fresh home per case would mean a fresh
// install); screenshots land in build/test-artifacts.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { appLog, axeViolations, closeBrowser, newHome, openPage, readJSON, release, screenshot, startProgram,
  startReleaseHost, startUsersServer } from './harness.mjs';

const WIZARD_MODEL = 'Gemma-4-E2B-it-GGUF';
const INSTALL_TIMEOUT = 10 * 60_000;
const SLOW_PULL = { STANDIN_PULL_STEP_MS: '400' };

let host;
let home; // the home the install cases share
let program = null;
let page = null;

const visible = (id) => page.locator(`#${id}`).isVisible();
const text = (id) => page.locator(`#${id}`).textContent();
const waitVisible = (id, timeout = 30_000) => page.locator(`#${id}`).waitFor({ state: 'visible', timeout });

// Picks the assistant mode and waits until the page has applied it: the
// picker's hint, rewritten last, names the mode.
async function chooseMode(mode) {
  await page.locator('#setToolMode').selectOption(mode);
  const label = mode === 'full' ? 'Full agent' : 'Read file & chat';
  await page.waitForFunction((l) => document.getElementById('newModelHint').textContent.endsWith(`(currently: ${l}).`),
    label);
}

async function rendered(name) {
  const shot = await screenshot(page, name);
  // A flat window compresses to a few kilobytes; drawn text does not.
  assert.ok(shot.bytes > 8000, `${shot.file} looks blank (${shot.bytes} bytes)`);
}

// The control is in the window and nothing lies over it: the point at its
// centre belongs to it, and the error banner's box stays clear of it.
async function assertUncovered(id) {
  const seen = await page.evaluate((target) => {
    const el = document.getElementById(target);
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    const b = document.getElementById('errors').getBoundingClientRect();
    const at = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    const overlaps = !(b.right <= r.left || r.right <= b.left || b.bottom <= r.top || r.bottom <= b.top);
    return { hit: at === el || el.contains(at), overlaps };
  }, id);
  assert.deepEqual(seen, { hit: true, overlaps: false }, `#${id} is covered`);
}

async function start(h, env) {
  program = await startProgram(h, env);
  page = await openPage(program.url);
  return program;
}

async function stop() {
  await page?.context().close();
  page = null;
  const end = await program?.stop();
  program = null;
  return end;
}

before(async () => {
  // The first download comes back damaged: the wizard's first install
  // fails its digest check and "Try again" carries it through.
  host = await startReleaseHost(join(release, 'release-host'), { corruptFirst: 1 });
});

after(async () => {
  await stop();
  await closeBrowser();
  host?.close();
  home?.remove();
});

test('the warning gate: traps focus, Cancel quits, Continue is remembered', async () => {
  const h = newHome({ backend: 'cpu', defaultModel: 'Qwen3.5-0.8B-GGUF' });
  try {
    await start(h);
    await waitVisible('warning-overlay');
    assert.equal(await text('warning-title'), 'Important: please read and acknowledge before installing');
    assert.match(await page.locator('#warning-body strong').first().textContent(), /AS IS/);
    assert.equal(await page.locator('#warning-continue').isDisabled(), true);
    // Nothing behind the overlay takes the keyboard focus.
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.closest('#warning-overlay') !== null), true);
    }
    await rendered('pages-warning');
    await page.locator('#warning-cancel').click();
    assert.equal((await program.exited).code, 0, 'Cancel ends the program');
    program = null;
    assert.equal(existsSync(join(h.appDir, 'config', 'acknowledged.json')), false);

    await start(h);
    await waitVisible('warning-overlay');
    await page.locator('#warning-continue').click({ force: true }); // not ticked: nothing happens
    assert.equal(await visible('warning-overlay'), true);
    await page.locator('#warning-agree-cb').check();
    assert.equal(await page.locator('#warning-continue').isEnabled(), true);
    await page.locator('#warning-continue').click();
    await waitVisible('wizard-step1');
    assert.equal(await visible('warning-overlay'), false);
    assert.equal(readJSON(join(h.appDir, 'config', 'acknowledged.json')).warningVersion, 'v1');
    await stop();

    // Accepted once: on the next start the overlay never opens.
    program = await startProgram(h);
    page = await openPage('about:blank');
    await page.addInitScript(() => {
      new MutationObserver(() => {
        if (document.getElementById('warning-overlay')?.open) window.__overlayOpened = true;
      }).observe(document, { subtree: true, attributes: true, childList: true });
    });
    await page.goto(program.url);
    await waitVisible('wizard-step1');
    assert.equal(await page.evaluate(() => window.__overlayOpened ?? false), false);

    // The tray's Settings item on a machine with nothing downloaded: the
    // model list has only its placeholder, and Save keeps the stored
    // default model while saving the rest.
    await page.evaluate(() => window.__tndDeliver('tray:open-settings', null));
    await waitVisible('settings-page');
    assert.equal(await page.locator('#setModel option').first().textContent(), '(No model installed yet — Pull one below)');
    assert.equal(await text('installedModelsStatus'), 'No models installed yet');
    await page.locator('#setAutoLogin').check();
    await page.locator('#saveSettings').click();
    await page.waitForFunction(() => /Saved at/.test(document.getElementById('settingsStatus').textContent));
    const saved = readJSON(join(h.appDir, 'config', 'settings.json'));
    assert.equal(saved.defaultModel, 'Qwen3.5-0.8B-GGUF');
    assert.equal(saved.autoStartAtLogin, true);
    assert.deepEqual(page.errors, []);
  } finally {
    await stop();
    h.remove();
  }
});

test('an install without a connection says what failed and what to do, and Try again stays in sight', async () => {
  const offline = newHome({ backend: 'cpu', defaultModel: 'Qwen3.5-0.8B-GGUF', releaseHost: 'http://127.0.0.1:9' });
  try {
    await start(offline);
    await page.locator('#warning-agree-cb').check();
    await page.locator('#warning-continue').click();
    await waitVisible('wizard-step1');
    await page.locator('#wizardNext1').click();
    await waitVisible('retryInstall', 60_000);
    assert.equal(await page.locator('#errors .advice').textContent(),
      'The LLM server could not be downloaded from 127.0.0.1:9: no connection. Check the internet connection, ' +
      'then press Try again.');
    assert.match(await page.locator('#errors .detail').textContent(),
      /^Install failed: lemonade install: download http:\/\/127\.0\.0\.1:9\/.*Couldn't connect to server/);
    await assertUncovered('retryInstall');
    await rendered('pages-wizard-step2-no-connection');
    assert.match(appLog(offline), /\[install\/lemonade\] FAILED: download http:\/\/127\.0\.0\.1:9\//);
  } finally {
    await stop();
    offline.remove();
  }
});

test('a fresh machine goes through the wizard to All set! and the ready panel, trying a failed install again', { timeout: INSTALL_TIMEOUT }, async () => {
  // Another default model stored: the wizard still offers its own.
  home = newHome({ backend: 'cpu', defaultModel: 'Qwen3.5-0.8B-GGUF', releaseHost: host.url });
  await start(home, SLOW_PULL);
  await page.locator('#warning-agree-cb').check();
  await page.locator('#warning-continue').click();
  await waitVisible('wizard-step1');
  assert.equal(await text('modelName'), WIZARD_MODEL);
  await page.waitForFunction(() => document.getElementById('recipeInfo').textContent.startsWith('Detected: '));
  assert.equal(await text('recipeInfo'), 'Detected: CPU — auto-selected');
  assert.equal(await text('modelHint'), 'Download: ~4 GB');
  await rendered('pages-wizard-step1');
  // A server of the user's own: no GPU detection here, and the wizard says why.
  await page.locator('#serverExternal').check();
  assert.equal(await text('recipeInfo'), 'Skipped: the server you run chooses its own GPU and backend');
  await rendered('pages-wizard-step1-external');
  await page.locator('#serverInstall').check();
  assert.equal(await text('recipeInfo'), 'Detected: CPU — auto-selected');

  await page.locator('#wizardNext1').click();
  await waitVisible('wizard-step2');
  assert.equal(await page.locator('#wizardNext2').isDisabled(), true);
  // The damaged download: the error, Next still disabled, and Try again.
  await waitVisible('retryInstall', INSTALL_TIMEOUT);
  assert.match(await text('setupLog'), /ERROR: lemonade install: checksum mismatch for /);
  assert.match(await text('errors'), /Install failed: lemonade install: checksum mismatch/);
  assert.equal(await page.locator('#errors .advice').textContent(), 'The LLM server could not be installed: the ' +
    'download was damaged or changed; it was deleted. Press Try again to download it again.');
  await assertUncovered('retryInstall');
  assert.equal(await page.locator('#wizardNext2').isDisabled(), true);
  await rendered('pages-wizard-step2-failed');
  await page.locator('#retryInstall').click();
  assert.equal(await visible('retryInstall'), false);
  // The model download shows its progress in the box.
  await page.waitForFunction(() => document.getElementById('pullProgress').value > 0 &&
    !document.getElementById('pullProgressBox').hidden, null, { timeout: INSTALL_TIMEOUT });
  assert.match(await text('pullProgressLabel'), /^Downloading/);
  await rendered('pages-wizard-step2-download');
  await page.locator('#wizardNext2:not([disabled])').waitFor({ timeout: INSTALL_TIMEOUT });
  const log = await text('setupLog');
  assert.ok(log.indexOf('ERROR: lemonade install') < log.indexOf('— Trying again —'), log);
  for (const line of ['Starting install (5–10 minutes)…', '— Trying again —', '✓ Install complete.', '[setup] ✓ chat backend ready',
    `[model] downloading ${WIZARD_MODEL} (~4 GB)…`, `[model] ${WIZARD_MODEL} ready.`]) {
    assert.ok(log.includes(line), `setup log lacks ${line}:\n${log}`);
  }
  assert.doesNotMatch(log, /\d\s*%/, 'percentage lines stay out of the setup log');
  for (const c of ['node', 'openclaw', 'lemonade', 'gateway']) {
    assert.equal(await page.locator(`#${c}Dot`).getAttribute('data-state'), 'ok', c);
  }
  await rendered('pages-wizard-step2');
  assert.equal(readJSON(join(home.appDir, 'config', 'settings.json')).defaultModel, WIZARD_MODEL);
  // The install log holds both attempts, the failed one first.
  const installLog = appLog(home);
  const failed = installLog.indexOf('[install/lemonade] FAILED: checksum mismatch');
  const installed = installLog.indexOf('[install/lemonade] OK');
  assert.ok(failed >= 0 && installed > failed, installLog.slice(-4000));
  assert.equal(installLog.match(/\[lemonade\] not found — installing pinned/g)?.length, 2);
  assert.equal(await visible('demoNote'), false, 'no demo note without --demo');

  await page.locator('#wizardNext2').click();
  await waitVisible('wizard-step3');
  assert.equal(await text('step3-title'), 'All set!');
  await rendered('pages-wizard-step3');
  await page.locator('#closeWizard').click();
  await waitVisible('ready-card');
  for (const c of ['rnode', 'ropenclaw', 'rlemonade', 'rgateway']) {
    assert.equal(await page.locator(`#${c}Dot`).getAttribute('data-state'), 'ok', c);
  }
  await rendered('pages-ready');
  assert.deepEqual(page.errors, []);
});

test('the settings page: mode rules, unlock dialog, pulls, delete and save', { timeout: 5 * 60_000 }, async () => {
  assert.ok(page, 'needs the installed stack of the wizard case');
  await page.locator('#openSettingsBtn').click();
  await waitVisible('settings-page');
  assert.equal(await text('setRecipeInfo'), 'CPU — auto-selected');
  assert.equal(await page.locator('#setModel').inputValue(), WIZARD_MODEL);
  assert.equal(await text('setModelStatus'), '✓ Already downloaded');
  assert.equal(await text('toggleAdvanced'), 'Show advanced settings');
  await page.locator('#toggleAdvanced').click();
  assert.equal(await visible('advancedArea'), true);
  await rendered('pages-settings');

  // Mode rules: the unlock and web-search boxes and the workspace only in
  // Full agent; the picker offers full-agent models only there.
  const offered = () => page.locator('#newModelPicker option:not([disabled])').evaluateAll((os) => os.map((o) => o.value));
  await chooseMode('read');
  assert.equal(await page.locator('#setUnlockTools').isDisabled(), true);
  assert.equal(await visible('workspaceRow'), false);
  const readOffer = await offered();
  assert.ok(readOffer.includes('Qwen3.5-0.8B-GGUF'));
  assert.ok(!readOffer.includes(WIZARD_MODEL), 'installed models are not offered');
  await chooseMode('full');
  assert.equal(await page.locator('#setUnlockTools').isEnabled(), true);
  await page.waitForFunction(() => document.getElementById('workspacePath').value !== '');
  assert.match(await page.locator('#workspacePath').inputValue(), /workspace$/);
  const fullOffer = await offered();
  assert.ok(fullOffer.length > 0 && fullOffer.length < readOffer.length, `${fullOffer} of ${readOffer}`);
  assert.ok(!fullOffer.includes('Qwen3.5-0.8B-GGUF'));

  // Unlocking passes through the dialog; Cancel leaves the box unticked.
  await page.locator('#setUnlockTools').click();
  await waitVisible('unlock-overlay');
  assert.equal(await page.locator('#setUnlockTools').isChecked(), false);
  assert.equal(await page.locator('#unlock-continue').isDisabled(), true);
  await page.locator('#unlock-cancel').click();
  assert.equal(await visible('unlock-overlay'), false);
  assert.equal(await page.locator('#setUnlockTools').isChecked(), false);
  await page.locator('#setUnlockTools').click();
  await waitVisible('unlock-overlay');
  await rendered('pages-unlock');
  await page.locator('#unlock-agree-cb').check();
  await page.locator('#unlock-continue').click();
  assert.equal(await page.locator('#setUnlockTools').isChecked(), true);
  assert.match(await text('unlockToolsStatus'), /^⚠ Unlocked/);
  await page.locator('#setUnlockTools').uncheck();
  assert.match(await text('unlockToolsStatus'), /^✓ Locked/);

  // A pull from the picker, cancelled, then one that finishes.
  await chooseMode('read');
  await page.locator('#newModelPicker').selectOption('Qwen3.5-2B-GGUF');
  await page.locator('#pullCatalogModel').click();
  await waitVisible('pullProgressBox');
  await page.waitForFunction(() => document.getElementById('pullProgress').value > 0);
  await page.locator('#pullCancelBtn').click();
  await page.waitForFunction(() => document.getElementById('customModelStatus').textContent === 'Download cancelled.');
  assert.equal(await visible('pullProgressBox'), false);
  await page.locator('#newModelPicker').selectOption('Qwen3.5-0.8B-GGUF');
  await page.locator('#pullCatalogModel').click();
  await page.waitForFunction(() => document.getElementById('customModelStatus').textContent.startsWith('✓ Pulled'),
    null, { timeout: 60_000 });
  const rows = page.locator('#installedModelsList li');
  await assert.doesNotReject(rows.filter({ hasText: 'Qwen3.5-0.8B-GGUF' }).waitFor());
  assert.equal(await rows.filter({ hasText: WIZARD_MODEL }).locator('button').isDisabled(), true,
    'the default model cannot be deleted');

  // Delete the non-default model, confirming the window's question.
  page.once('dialog', (d) => {
    assert.match(d.message(), /^Delete Qwen3\.5-0\.8B-GGUF \(\d+\.\d GB\)\?\n\nYou will need to re-download it/);
    d.accept();
  });
  await rows.filter({ hasText: 'Qwen3.5-0.8B-GGUF' }).locator('button').click();
  await rows.filter({ hasText: 'Qwen3.5-0.8B-GGUF' }).waitFor({ state: 'detached' });

  // Save without a gateway restart (only the context switch changed)...
  await chooseMode(readJSON(join(home.appDir, 'config', 'settings.json')).toolMode);
  await page.locator('#setCtxManual').check();
  await page.locator('#saveSettings').click();
  await page.waitForFunction(() => /Saved at/.test(document.getElementById('settingsStatus').textContent), null,
    { timeout: 60_000 });
  assert.doesNotMatch(await text('settingsStatus'), /gateway restarted/);
  assert.equal(readJSON(join(home.appDir, 'config', 'settings.json')).ctxManual, true);

  // ...and one that restarts it with web search on, which the agent's
  // configuration then carries.
  await chooseMode('full');
  await page.locator('#setAllowWebSearch').check();
  await page.locator('#saveSettings').click();
  await page.waitForFunction(() => /· gateway restarted$/.test(document.getElementById('settingsStatus').textContent),
    null, { timeout: 120_000 });
  assert.equal(readJSON(join(home.appDir, 'config', 'settings.json')).allowWebSearch, true);
  const agent = readJSON(join(home.appDir, 'config', 'openclaw.json'));
  assert.equal(agent.browser.enabled, true);
  assert.ok(agent.tools.alsoAllow.includes('web_fetch'), JSON.stringify(agent.tools));
  await page.locator('#closeSettings').click();
  await waitVisible('ready-card');
  assert.deepEqual(page.errors, []);
});

test('a server the user already runs: checked, chosen with its key, which never comes back to the page', { timeout: 5 * 60_000 }, async () => {
  assert.ok(page, 'needs the installed stack of the wizard case');
  const key = 'sk-users-own-4d2c';
  const theirs = await startUsersServer({ dialect: 'openai', key, model: WIZARD_MODEL });
  const settingsFile = join(home.appDir, 'config', 'settings.json');
  const saved = async () => {
    await page.locator('#saveSettings').click();
    await page.waitForFunction(() => /· gateway restarted$/.test(document.getElementById('settingsStatus').textContent),
      null, { timeout: 120_000 });
  };
  try {
    await page.locator('#openSettingsBtn').click();
    await waitVisible('settings-page');
    assert.equal(await visible('serverChoice'), true);
    assert.equal(await page.locator('#serverInstall').isChecked(), true);
    assert.equal(await visible('serverExternalFields'), false);
    await page.locator('#serverExternal').check();
    assert.equal(await visible('serverExternalFields'), true);
    assert.equal(await text('setRecipeInfo'), 'Chosen by the server you run');
    assert.equal(await visible('pullModelField'), false);
    assert.equal(await visible('externalModelsNote'), true);
    await page.locator('#serverURL').fill(`${theirs.url}/v1/`);
    await page.locator('#serverCheck').click();
    await page.waitForFunction(() => document.getElementById('serverCheckStatus').textContent.includes('API key'));
    assert.equal(await text('serverCheckStatus'), 'This server wants an API key: enter the key its owner gave you.');
    await page.locator('#serverKey').fill(key);
    await page.locator('#serverCheck').click();
    await page.waitForFunction(() => document.getElementById('serverCheckStatus').textContent.startsWith('✓'));
    assert.equal(await text('serverCheckStatus'), `✓ OpenAI-compatible server · serves ${WIZARD_MODEL}`);
    // The model list is the server's own.
    assert.deepEqual(await page.locator('#setModel option').allTextContents(), [WIZARD_MODEL]);
    await rendered('pages-settings-server');
    assert.deepEqual(await axeViolations(page), []);
    await saved();
    const stored = readJSON(settingsFile);
    assert.deepEqual([stored.serverMode, stored.serverURL, stored.serverDialect, stored.serverKey],
      ['external', `${theirs.url}/v1`, 'openai', key]);
    assert.equal(statSync(settingsFile).mode & 0o777, 0o600);

    await page.locator('#closeSettings').click();
    await waitVisible('ready-card');
    await page.waitForFunction((where) => document.getElementById('rlemonadeTile').title === where,
      `external · 127.0.0.1:${theirs.port}`, { timeout: 30_000 });
    assert.equal(await page.locator('#rlemonadeDot').getAttribute('data-state'), 'ok');

    // Shown again: the key stays in the program, the page says one is stored.
    await page.locator('#openSettingsBtn').click();
    await waitVisible('settings-page');
    assert.equal(await page.locator('#serverExternal').isChecked(), true);
    assert.equal(await page.locator('#serverKey').inputValue(), '');
    assert.equal(await page.locator('#serverKey').getAttribute('placeholder'), '•••••••• (stored; type to replace)');
    assert.ok(!(await page.content()).includes(key));

    // Another address for it: the stored key stays behind, and the page
    // says so before anything is sent there.
    await page.locator('#serverURL').fill(`http://localhost:${theirs.port}/v1`);
    assert.equal(await visible('serverKeyNote'), true);
    assert.match(await text('serverKeyNote'), /the key for the old address was not kept/);
    assert.equal(await page.locator('#serverKey').getAttribute('placeholder'), 'none');
    await page.locator('#serverCheck').click();
    await page.waitForFunction(() => document.getElementById('serverCheckStatus').textContent.includes('API key'));
    await page.locator('#serverKey').fill(key);
    assert.equal(await visible('serverKeyNote'), false);

    // Back to the program's own server.
    await page.locator('#serverInstall').check();
    await saved();
    assert.equal(readJSON(settingsFile).serverMode, 'install');
    await page.locator('#closeSettings').click();
    await waitVisible('ready-card');
    await page.waitForFunction(() => document.getElementById('rlemonadeTile').title.startsWith('v'), null,
      { timeout: 30_000 });
    assert.deepEqual(page.errors, []);
  } finally {
    await theirs.stop();
  }
});

test('a removed LLM server is reinstalled before the ready panel', { timeout: 5 * 60_000 }, async () => {
  assert.ok(home, 'needs the installed home of the wizard case');
  await stop();
  rmSync(home.serverDir, { recursive: true, force: true });
  program = await startProgram(home);
  page = await openPage('about:blank');
  // What step 2 showed on its way, however quickly the reinstall goes.
  await page.addInitScript(() => {
    window.__reinstallShown = false;
    new MutationObserver(() => {
      const title = document.getElementById('step2-title');
      if (title?.textContent === 'Reinstalling Lemonade Server…' && !document.getElementById('wizard-step2').hidden) {
        window.__reinstallShown = true;
      }
    }).observe(document, { subtree: true, attributes: true, childList: true, characterData: true });
  });
  await page.goto(program.url);
  await page.waitForFunction(() => window.__reinstallShown, null, { timeout: 60_000 }).catch(() => {
    assert.fail(`no reinstall shown; the program's log:\n${appLog(home).slice(-4000)}`);
  });
  await rendered('pages-reinstall');
  await waitVisible('ready-card', 120_000);
  assert.equal(await text('step2-title'), 'Setting up…', 'the usual texts come back');
  assert.match(await text('setupLog'), /✓ Lemonade ready\.$/);
  assert.ok(existsSync(home.serverDir));
  await page.waitForFunction(() => ['rnode', 'ropenclaw', 'rlemonade', 'rgateway']
    .every((c) => document.getElementById(`${c}Dot`).dataset.state === 'ok'), null, { timeout: 90_000 });
  // The reinstall's own phase in the install log: only the reinstall writes it.
  assert.match(appLog(home), /\[install\/lemonade-ensure\] OK/);
  assert.deepEqual(page.errors, []);
});

test('the wizard with a server the user runs: its own models, Next held without one, its key refused then taken',
  { timeout: INSTALL_TIMEOUT }, async () => {
    await stop();
    const servers = {
      two: await startUsersServer({ dialect: 'ollama', models: ['Qwen3.5-0.8B-GGUF', WIZARD_MODEL] }),
      none: await startUsersServer({ dialect: 'lemonade', models: [] }),
      keyed: await startUsersServer({ dialect: 'openai', key: 'sk-theirs-77', models: [WIZARD_MODEL] }),
    };
    const fresh = newHome({ backend: 'cpu', releaseHost: host.url });
    const status = () => text('serverCheckStatus');
    const checkAt = async (url, key = '') => {
      await page.locator('#serverURL').fill(url);
      await page.locator('#serverKey').fill(key);
      await page.locator('#serverCheck').click();
      await page.waitForFunction(() => /^[✓✗]|API key/.test(document.getElementById('serverCheckStatus').textContent));
    };
    const accessible = async (name) => {
      await screenshot(page, name, { fullPage: true });
      assert.deepEqual(await axeViolations(page), [], name);
    };
    try {
      await start(fresh);
      await page.locator('#warning-agree-cb').check();
      await page.locator('#warning-continue').click();
      await waitVisible('wizard-step1');
      await accessible('pages-wizard-step1-install');
      await page.locator('#serverExternal').check();
      // Before a check: no bundled model, no download size, Next held.
      assert.equal(await visible('bundledModel'), false);
      assert.equal(await text('modelHint'), 'Check the server to see its models');
      assert.equal(await page.locator('#wizardNext1').isDisabled(), true);
      await accessible('pages-wizard-external-unchecked');

      await checkAt(servers.none.url);
      assert.equal(await status(), '✗ This server serves no model yet: add one on the server, then press Check again.');
      assert.equal(await page.locator('#serverCheckStatus').getAttribute('class'), 'status fail');
      assert.equal(await page.locator('#wizardNext1').isDisabled(), true);
      assert.equal(await visible('wizardModel'), false);
      await accessible('pages-wizard-external-no-model');

      await checkAt(servers.keyed.url);
      assert.equal(await status(), 'This server wants an API key: enter the key its owner gave you.');
      await checkAt(servers.keyed.url, 'sk-wrong');
      assert.equal(await status(), '✗ The server refused the key: check the key its owner gave you.');
      assert.equal(await page.locator('#wizardNext1').isDisabled(), true);
      await accessible('pages-wizard-external-key-refused');
      await checkAt(servers.keyed.url, 'sk-theirs-77');
      assert.equal(await status(), `✓ OpenAI-compatible server · serves ${WIZARD_MODEL}`);
      assert.equal(await page.locator('#wizardNext1').isEnabled(), true);

      // The one with two models: both listed in its order, the first
      // preselected; the person picks the second.
      await checkAt(servers.two.url);
      assert.match(await status(), /^✓ Ollama/);
      const served = (await (await fetch(`${servers.two.url}/v1/models`)).json()).data.map((m) => m.id);
      assert.deepEqual(served.toSorted(), ['Gemma-4-E2B-it-GGUF', 'Qwen3.5-0.8B-GGUF']);
      const [first, second] = served;
      assert.deepEqual(await page.locator('#wizardModel option').allTextContents(), served);
      assert.equal(await page.locator('#wizardModel').inputValue(), first);
      assert.equal(await text('modelHint'), 'Served by the server you run: nothing is downloaded.');
      assert.doesNotMatch(await page.locator('#wizard-step1').textContent(), /Download: /);
      await page.locator('#wizardModel').selectOption(second);
      await accessible('pages-wizard-external-two-models');

      // Back to the program's own server: the bundled model and its size.
      await page.locator('#serverInstall').check();
      assert.equal(await text('modelName'), WIZARD_MODEL);
      assert.equal(await text('modelHint'), 'Download: ~4 GB');
      assert.equal(await page.locator('#wizardNext1').isEnabled(), true);
      // And back again: the check of the unchanged fields still holds.
      await page.locator('#serverExternal').check();
      assert.deepEqual(await page.locator('#wizardModel option').allTextContents(), served);
      assert.equal(await page.locator('#wizardModel').inputValue(), second);

      await page.locator('#wizardNext1').click();
      await waitVisible('wizard-step2');
      await page.locator('#wizardNext2:not([disabled])').waitFor({ timeout: INSTALL_TIMEOUT });
      const settings = readJSON(join(fresh.appDir, 'config', 'settings.json'));
      assert.deepEqual([settings.serverMode, settings.serverDialect, settings.defaultModel],
        ['external', 'ollama', second]);
      const agent = JSON.stringify(readJSON(join(fresh.appDir, 'config', 'openclaw.json')));
      assert.ok(agent.includes(second), agent);
      assert.ok(!agent.includes(first), agent);
      assert.doesNotMatch(await text('setupLog'), /\[model\] downloading/);
      assert.deepEqual(page.errors, []);
    } finally {
      await stop();
      for (const s of Object.values(servers)) await s.stop();
      fresh.remove();
    }
  });
