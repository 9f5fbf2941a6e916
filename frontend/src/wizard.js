// The first-run wizard: the backend and model (step 1), the install with
// its log, lights, chat probe and model download (step 2), "All set!"
// (step 3).
import { call, once } from './bridge.js';
import { $, appendLog, errorText, showError, showView, sleep } from './dom.js';
import { sizeLabelOf, sizeSuffix } from './format.js';
import { allUp, pollLights, refreshLights } from './lights.js';
import { isInstalled } from './models.js';
import { hideProgress, pullAndWait, showProgress } from './progress.js';
import { showReadyPanel } from './ready.js';
import { applyServerChoice, mountServerChoice, onServerChoice, proposeLocalServer, serverChoice } from './server_choice.js';
import { state } from './state.js';

export const WIZARD_MODEL = 'Gemma-4-E2B-it-GGUF';
const ADAPTER_MODELS = 'http://127.0.0.1:13901/api/v1/models';

let detected = 'Detecting hardware…';
let started = false; // Next was pressed and the install flow runs

// With a server the user runs, nothing about this computer's GPU matters:
// that server's own settings choose its backend.
function showBackend(external) {
  $('recipeInfo').textContent = external
    ? 'Skipped: the server you run chooses its own GPU and backend'
    : detected;
}

// The default model: the bundled catalog's, with its download size, for
// the server the program installs; one of the models a server the user
// runs serves, picked from its list, once a check has found them. Next is
// held while that server has none to offer.
function showModel(choice) {
  const pick = $('wizardModel');
  const listed = choice.external && choice.usable;
  $('bundledModel').hidden = choice.external;
  pick.hidden = !listed;
  if (!choice.external) {
    $('modelName').textContent = WIZARD_MODEL;
    const size = sizeLabelOf(state.catalog, WIZARD_MODEL);
    $('modelHint').textContent = size
      ? `Download: ${size}`
      : 'Downloaded during setup · more models available later in Settings';
  } else if (listed) {
    const was = pick.value;
    pick.replaceChildren(...choice.models.map((m) => {
      const o = document.createElement('option');
      o.value = m;
      o.textContent = m;
      return o;
    }));
    pick.value = choice.models.includes(was) ? was : choice.models[0];
    $('modelHint').textContent = 'Served by the server you run: nothing is downloaded.';
  } else if (choice.models === null) {
    $('modelHint').textContent = 'Check the server to see its models';
  } else {
    $('modelHint').textContent = 'Next is held until the server answers with a model: see the check above.';
  }
  $('wizardNext1').disabled = started || !choice.usable;
}

function showChoice(choice) {
  showBackend(choice.external);
  showModel(choice);
}

export function wireWizard() {
  wireRetry();
  onServerChoice(showChoice);
  $('wizardNext2').addEventListener('click', () => showView('wizard-step3'));
  $('openOpenclaw').addEventListener('click', () => call('OpenInBrowser').catch(() => {}));
  $('closeWizard').addEventListener('click', () => showReadyPanel());
  $('wizardNext1').addEventListener('click', async () => {
    if (started) return;
    started = true;
    $('wizardNext1').disabled = true;
    try {
      const settings = await call('GetSettings');
      settings.defaultModel = serverChoice().external ? $('wizardModel').value : WIZARD_MODEL;
      if (!settings.toolMode) settings.toolMode = await call('SuggestToolMode').catch(() => '');
      await applyServerChoice(settings);
      await call('SaveSettings', settings);
    } catch (err) {
      showError(errorText(err));
      started = false;
      showModel(serverChoice());
      return;
    }
    await installFlow();
  });
}

export async function showWizardStep1() {
  await mountServerChoice('wizardServerSlot', await call('GetSettings').catch(() => ({})));
  showView('wizard-step1');
  proposeLocalServer();
  if (!$('wizardNext1').disabled) $('wizardNext1').focus();
  const gpu = await call('HasDiscreteGPU').catch(() => false);
  detected = gpu ? 'Detected: GPU — auto-selected' : 'Detected: CPU — auto-selected';
  showBackend(serverChoice().external);
}

// RunInstall's result: the immediate answer when it already failed,
// otherwise the "install:done" that follows.
async function runInstall() {
  let cancel = () => {};
  const done = new Promise((resolve) => {
    cancel = once('install:done', resolve);
  });
  const started = await call('RunInstall').catch((err) => {
    cancel();
    throw err;
  });
  if (started?.error) {
    cancel();
    return started;
  }
  return done;
}

async function probeAdapter() {
  const began = performance.now();
  try {
    // The adapter is another origin and sends no CORS headers (it should
    // not be readable by other pages), so the answer is opaque: it
    // answered, which is what the user needs to know here.
    const res = await fetch(ADAPTER_MODELS, { mode: 'no-cors', signal: AbortSignal.timeout(3000) });
    const ms = Math.round(performance.now() - began);
    if (res.type === 'opaque' || res.ok) {
      console.info(`chat backend answered in ${ms} ms`);
      appendLog('[setup] ✓ chat backend ready\n');
    } else {
      appendLog('[setup] ⚠ chat backend not ready\n');
    }
  } catch {
    appendLog('[setup] ✗ chat backend not ready — chat may fail\n');
  }
}

// Downloads the default model when it is missing; answers whether the
// flow goes on.
async function ensureModel() {
  const settings = await call('GetSettings');
  const model = settings.defaultModel;
  if (!model) return true;
  if (await isInstalled(model)) {
    appendLog(`\n[model] ${model} already present, skipping pull.\n`);
    return true;
  }
  appendLog(`\n[model] downloading ${model}${sizeSuffix(state.catalog, model)}…\n`);
  showProgress(`Downloading ${model}`, 0, '');
  let result;
  try {
    result = await pullAndWait(model);
  } catch (err) {
    hideProgress();
    showError(`Model pull: ${errorText(err)}`);
    return false;
  }
  hideProgress();
  if (result?.canceled) {
    appendLog('[model] download cancelled by user.\n');
    showError('Model download cancelled. You can pull a model later from Settings.');
    return false;
  }
  if (!result?.success) {
    const text = result?.error || 'model pull failed';
    appendLog(`[model] ERROR: ${text}\n`);
    showError(`Model pull failed: ${text}`);
    return false;
  }
  appendLog(`[model] ${model} ready.\n`);
  return true;
}

// Step 2's stages in order; each answers whether the flow goes on. A
// failed stage offers "Try again", which resumes at that stage: a failed
// install runs the pipeline again (it skips what is already in place),
// a failed start or download repeats only itself.
const STAGES = [installStage, startStage, ensureModel, lightsStage];
let resumeAt = 0;

async function installStage() {
  let result;
  try {
    result = await runInstall();
  } catch (err) {
    showError(`Install exception: ${errorText(err)}`);
    return false;
  }
  if (result?.error) {
    appendLog(`\nERROR: ${result.error}`);
    showError(`Install failed: ${result.error}`, result.advice);
    return false;
  }
  appendLog('\n✓ Install complete.\n');
  return true;
}

async function startStage() {
  try {
    await call('StartLifecycle');
  } catch (err) {
    showError(`StartLifecycle: ${errorText(err)}`);
    return false;
  }
  await probeAdapter();
  return true;
}


async function lightsStage() {
  const deadline = Date.now() + 60_000;
  while (Date.now() < deadline) {
    const status = await refreshLights('').catch(() => null);
    if (allUp(status)) {
      $('wizardNext2').disabled = false;
      $('wizardNext2').focus();
      return true;
    }
    await sleep(1000);
  }
  showError('Daemons did not all come up within 60s');
  return false;
}

async function runStages() {
  const stopPoll = pollLights('');
  try {
    for (; resumeAt < STAGES.length; resumeAt++) {
      if (!(await STAGES[resumeAt]())) break;
    }
  } catch (err) {
    showError(errorText(err));
  } finally {
    stopPoll();
  }
  if (resumeAt < STAGES.length) {
    $('retryInstall').hidden = false;
    $('retryInstall').focus();
  }
}

async function installFlow() {
  showView('wizard-step2');
  $('setupLog').textContent = 'Starting install (5–10 minutes)…\n';
  resumeAt = 0;
  await runStages();
}

function wireRetry() {
  $('retryInstall').addEventListener('click', async () => {
    $('retryInstall').hidden = true;
    $('errors').hidden = true;
    appendLog('\n— Trying again —\n');
    await runStages();
  });
}
