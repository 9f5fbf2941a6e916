// The settings page: mode, default model, start at login, the advanced
// switches, model downloads and removal, and Save, which hands the whole
// record to the program.
import { call } from './bridge.js';
import { $, errorText, escapeHTML, isShown, setStatus, showError, showView } from './dom.js';
import { catalogEntry, catalogOptionText, installedGB, isFullAgentModel, sizeSuffix } from './format.js';
import { installedModels, isInstalled } from './models.js';
import { hideProgress, pullAndWait, showProgress } from './progress.js';
import { showReadyPanel } from './ready.js';
import { KEY_NOT_KEPT, applyServerChoice, dropsStoredKey, mountServerChoice, onServerChoice,
  serverChoice } from './server_choice.js';
import { state } from './state.js';
import { setUnlockStatus, wireUnlock } from './unlock.js';

const READ_STATUS = "Talk to the assistant. It can't change files or run anything, and works on any model.";
const FULL_STATUS =
  'Full agent can read, write and edit files in its workspace and needs a capable model (small models are ' +
  'unreliable here). Running shell commands, editing files outside the workspace and the longer 64K context ' +
  'stay off by default; turn them on under Advanced settings → Unlock agent tools.';

let workspace = null; // asked once per page life

const mode = () => $('setToolMode').value;
// The selected default model; "" for the placeholder of an empty list.
const selectedModel = () => {
  const option = $('setModel').selectedOptions[0];
  return option && !option.disabled ? option.value : '';
};

function option(value, label, disabled = false) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = label;
  o.disabled = disabled;
  return o;
}

function group(label, options) {
  const g = document.createElement('optgroup');
  g.label = label;
  g.append(...options);
  return g;
}

// Options grouped by family, groups in the order their first member comes.
function byFamily(entries) {
  const groups = new Map();
  for (const e of entries) {
    if (!groups.has(e.family)) groups.set(e.family, []);
    groups.get(e.family).push(option(e.tag, catalogOptionText(e)));
  }
  return [...groups].map(([family, options]) => group(family, options));
}

function fillModelList(wanted, installed) {
  const list = $('setModel');
  const known = installed.map((m) => catalogEntry(state.catalog, m.name)).filter(Boolean);
  const other = installed.filter((m) => !catalogEntry(state.catalog, m.name));
  const children = byFamily(known);
  if (other.length) {
    children.push(group('Other installed', other.map((m) => option(m.name, `${m.name} (${installedGB(m.size)}GB)`))));
  }
  if (!installed.length) children.push(option('', '(No model installed yet — Pull one below)', true));
  list.replaceChildren(...children);
  list.value = wanted;
  if (list.value !== wanted && !installed.length) list.selectedIndex = 0;
}

// `installed`: the installed models; asked for when not given.
async function fillPicker(installedList) {
  const picker = $('newModelPicker');
  const installed = new Set((installedList ?? (await installedModels())).map((m) => m.name));
  const offered = state.catalog.filter((e) => !installed.has(e.tag) && (mode() !== 'full' || e.fullAgentOK));
  const children = byFamily(offered);
  if (!children.length) children.push(option('', '(All curated models already installed)', true));
  picker.replaceChildren(...children);
  $('newModelHint').textContent = `This list is filtered by your Assistant mode above (currently: ${
    mode() === 'full' ? 'Full agent' : 'Read file & chat'
  }).`;
}

async function fillInstalledList(installed) {
  const list = $('installedModelsList');
  if (!installed.length) {
    list.replaceChildren();
    setStatus($('installedModelsStatus'), 'No models installed yet', 'muted');
    return;
  }
  setStatus($('installedModelsStatus'), '', 'muted');
  const stored = await call('GetSettings').catch(() => ({}));
  list.innerHTML = installed
    .map((m) => {
      const isDefault = m.name === stored.defaultModel;
      const id = escapeHTML(m.name);
      return `<li class="model-row">
        <strong>${id}</strong> <span class="muted small">${installedGB(m.size)} GB</span>
        ${isDefault ? '<span class="badge">★ default</span>' : ''}
        <button class="danger small-btn" data-model="${id}" aria-label="Delete ${id}"
          ${isDefault ? 'disabled title="Switch the default model first to delete this one"' : ''}>Delete</button>
      </li>`;
    })
    .join('');
  for (const button of list.querySelectorAll('button[data-model]')) {
    button.addEventListener('click', () => deleteModel(button));
  }
}

// The three model views from one question to the server; the installed
// models.
async function refillModels(wanted) {
  const installed = await installedModels();
  await fillInstalledList(installed);
  fillModelList(wanted, installed);
  await fillPicker(installed);
  return installed;
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function deleteModel(button) {
  const id = button.dataset.model;
  const row = (await installedModels()).find((m) => m.name === id);
  const size = row ? installedGB(row.size) : '?';
  if (!window.confirm(`Delete ${id} (${size} GB)?\n\nYou will need to re-download it to use again.`)) return;
  button.disabled = true;
  button.textContent = 'Deleting…';
  try {
    await call('DeleteModel', id);
    const stored = await call('GetSettings');
    await refillModels(stored.defaultModel);
  } catch (err) {
    showError(`Delete failed: ${errorText(err)}`);
    button.disabled = false;
    button.textContent = 'Delete';
  }
}

async function setModelStatus(model) {
  const status = $('setModelStatus');
  if (!model || serverChoice().external) {
    setStatus(status, '');
    return;
  }
  if (await isInstalled(model)) setStatus(status, '✓ Already downloaded', 'ok');
  else setStatus(status, `⚠ This model is not installed; Save will download it${sizeSuffix(state.catalog, model)}`, 'caution');
}

function setWebSearchStatus(on) {
  if (on) setStatus($('allowWebSearchStatus'), '⚠ Web search allowed — the agent can search the internet and read pages.', 'caution');
  else setStatus($('allowWebSearchStatus'), '✓ Web search off — the agent cannot reach the internet.', 'ok');
}

async function applyModeRules() {
  const full = mode() === 'full';
  setStatus($('toolModeStatus'), full ? FULL_STATUS : READ_STATUS, 'muted');
  $('setUnlockTools').disabled = !full;
  $('setAllowWebSearch').disabled = !full;
  $('advancedModeHint').style.opacity = full ? '0.6' : '1';
  $('workspaceRow').hidden = !full;
  if (full) {
    workspace ??= await call('WorkspacePath').catch(() => '');
    $('workspacePath').value = workspace;
  }
  const model = selectedModel();
  const warn = $('toolModeModelWarn');
  warn.hidden = !(full && model && !isFullAgentModel(state.catalog, model));
  if (!warn.hidden) {
    warn.textContent = `⚠ “${model}” isn’t a curated full-agent model — tool calls may be unreliable. Pick a capable model in “Pull a new model” below, or switch to Read/Chat.`;
  }
}

async function onModeChanged() {
  if (mode() === 'full' && !isFullAgentModel(state.catalog, selectedModel())) {
    const installed = new Set((await installedModels()).map((m) => m.name));
    const pick = state.catalog.find((e) => e.fullAgentOK && installed.has(e.tag));
    if (pick) {
      $('setModel').value = pick.tag;
      setStatus($('setModelStatus'), `Auto-selected ${pick.tag} for Full agent (your previous model isn't a curated tool-caller).`, 'ok');
    } else {
      setStatus($('setModelStatus'), 'No installed model is reliable for Full agent — pull one below (e.g. a Gemma 4 or Qwen 3.6).', 'caution');
    }
  }
  await applyModeRules();
  await fillPicker();
}

let detectedBackend = '';
let listedExternal = false; // the model list shows a server the user runs
let storedDefault = ''; // the default model as saved

// The model list from a server the user runs: what its last check found,
// the stored default first chosen when it is among them.
function fillServedModels(choice) {
  const list = $('setModel');
  if (choice.usable) {
    const wanted = selectedModel() || storedDefault;
    list.replaceChildren(...choice.models.map((m) => option(m, m)));
    list.value = choice.models.includes(wanted) ? wanted : choice.models[0];
  } else {
    const why = choice.models === null ? 'Check the server to see its models' : '(No model: see the check above)';
    list.replaceChildren(option('', why, true));
    list.selectedIndex = 0;
  }
  setStatus($('setModelStatus'), '');
}

// A server the user runs chooses its own backend and serves its own
// models; ours follows this GPU and lists what was downloaded here.
function showChoice(choice) {
  $('setRecipeInfo').textContent = choice.external ? 'Chosen by the server you run' : detectedBackend;
  $('pullModelField').hidden = choice.external;
  $('externalModelsNote').hidden = !choice.external;
  if (choice.external) {
    fillServedModels(choice);
  } else if (listedExternal && isShown('settings-page')) {
    call('GetSettings')
      .then((s) => refillModels(s.defaultModel))
      .catch(() => {});
  }
  listedExternal = choice.external;
}

export async function openSettings() {
  try {
    const s = await call('GetSettings');
    const gpu = await call('HasDiscreteGPU').catch(() => false);
    detectedBackend = gpu ? 'GPU — auto-selected' : 'CPU — auto-selected';
    $('setAutoLogin').checked = Boolean(s.autoStartAtLogin);
    $('setToolMode').value = s.toolMode || (await call('SuggestToolMode').catch(() => 'full')) || 'full';
    $('setUnlockTools').checked = Boolean(s.unlockAgentTools);
    setUnlockStatus(Boolean(s.unlockAgentTools));
    $('setAllowWebSearch').checked = Boolean(s.allowWebSearch);
    setWebSearchStatus(Boolean(s.allowWebSearch));
    $('setCtxManual').checked = Boolean(s.ctxManual);
    setAdvanced(false);
    listedExternal = false;
    storedDefault = s.defaultModel;
    await refillModels(s.defaultModel);
    await mountServerChoice('settingsServerSlot', s);
    await applyModeRules();
    await setModelStatus(selectedModel());
    setStatus($('settingsStatus'), '');
    showView('settings-page');
  } catch (err) {
    showError(errorText(err));
    return;
  }
  call('GetLemonadeCatalog')
    .then((fresh) => {
      if (Array.isArray(fresh) && fresh.length && fresh.length !== state.catalog.length) {
        state.catalog = fresh;
        return fillPicker();
      }
      return undefined;
    })
    .catch(() => {});
}

function setAdvanced(open) {
  $('advancedArea').hidden = !open;
  $('toggleAdvanced').textContent = open ? 'Hide advanced settings' : 'Show advanced settings';
  $('toggleAdvanced').setAttribute('aria-expanded', String(open));
}

async function pullFromPicker() {
  const id = $('newModelPicker').value;
  if (!id) return;
  const button = $('pullCatalogModel');
  const status = $('customModelStatus');
  button.disabled = true;
  button.textContent = `Downloading ${id}…`;
  setStatus(status, `Pulling ${id} from Lemonade…`, 'muted');
  showProgress(`Downloading ${id}`, 0, '');
  try {
    const result = await pullAndWait(id);
    if (result?.canceled) {
      setStatus(status, 'Download cancelled.', 'muted');
    } else if (!result?.success) {
      throw result?.error || 'pull failed';
    } else {
      setStatus(status, `✓ Pulled ${id}`, 'ok');
      const stored = await call('GetSettings');
      // A busy server may answer the list without the new model, or not in
      // time: ask again for a few seconds rather than hide what just came.
      for (let tries = 0; tries < 5; tries += 1) {
        const installed = await refillModels(stored.defaultModel);
        if (installed.some((m) => m.name === id)) break;
        await pause(1000);
      }
    }
  } catch (err) {
    setStatus(status, `Failed: ${errorText(err)}`, 'fail');
  } finally {
    button.disabled = false;
    button.textContent = 'Pull';
    hideProgress();
  }
}

const RESTART_KEYS = ['defaultModel', 'toolMode', 'unlockAgentTools', 'allowWebSearch'];
const SERVER_KEYS = ['serverMode', 'serverURL', 'serverCAFile', 'serverKey'];

async function save() {
  const button = $('saveSettings');
  const status = $('settingsStatus');
  button.disabled = true;
  try {
    const stored = await call('GetSettings');
    // Nothing to pick (no model downloaded yet): the stored default stays,
    // so that the other settings can still be saved.
    const picked = selectedModel();
    const model = picked || stored.defaultModel;
    const next = {
      ...stored,
      autoStartAtLogin: $('setAutoLogin').checked,
      defaultModel: model,
      toolMode: mode(),
      unlockAgentTools: $('setUnlockTools').checked,
      allowWebSearch: $('setAllowWebSearch').checked,
      ctxManual: $('setCtxManual').checked,
    };
    await applyServerChoice(next);
    // A server the user runs serves what it lists: nothing to download.
    if (picked && !serverChoice().external && !(await isInstalled(model))) {
      button.textContent = `Downloading ${model}${sizeSuffix(state.catalog, model)}…`;
      setStatus(status, `Pulling ${model} from Lemonade…`, 'muted');
      showProgress(`Downloading ${model}`, 0, '');
      const result = await pullAndWait(model);
      if (result?.canceled) {
        setStatus(status, 'Download cancelled.', 'muted');
        return;
      }
      if (!result?.success) throw `Error: Pull failed: ${result?.error ?? ''}`;
      await setModelStatus(model);
    }
    const restarts = RESTART_KEYS.some((k) => next[k] !== stored[k]) || SERVER_KEYS.some((k) => next[k] !== stored[k]);
    button.textContent = restarts ? 'Saving + restarting gateway…' : 'Saving…';
    const keyDropped = dropsStoredKey();
    await call('SaveSettings', next);
    await refillModels(next.defaultModel);
    storedDefault = next.defaultModel;
    await mountServerChoice('settingsServerSlot', await call('GetSettings'));
    const at = new Date().toLocaleTimeString();
    const note = keyDropped ? ` · ${KEY_NOT_KEPT}` : '';
    setStatus(status, (restarts ? `✓ Saved at ${at} · gateway restarted` : `Saved at ${at}`) + note, 'ok');
  } catch (err) {
    setStatus(status, `Save failed: ${errorText(err)}`, 'fail');
  } finally {
    button.disabled = false;
    button.textContent = 'Save';
    hideProgress();
  }
}

export function wireSettings() {
  onServerChoice(showChoice);
  wireUnlock();
  $('openManual').addEventListener('click', () => call('OpenManual').catch(() => {}));
  $('closeSettings').addEventListener('click', () => showReadyPanel());
  $('setToolMode').addEventListener('change', () => onModeChanged());
  $('setModel').addEventListener('change', async () => {
    await setModelStatus(selectedModel());
    await applyModeRules();
  });
  $('setAllowWebSearch').addEventListener('change', () => setWebSearchStatus($('setAllowWebSearch').checked));
  $('toggleAdvanced').addEventListener('click', () => setAdvanced($('advancedArea').hidden));
  $('pullCatalogModel').addEventListener('click', () => pullFromPicker());
  $('saveSettings').addEventListener('click', () => save());
}
