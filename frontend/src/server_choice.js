// The choice of LLM server, one form shown in the wizard's first step and
// in Settings: the one the program installs here (the default), or one
// the user already runs, with its address, optional key and CA file. A
// server found on this computer's usual port is proposed, never taken.
// A server the user runs is usable once a check found it answering with
// at least one model: the views that follow the choice (the default
// model, Next, Save) ask `serverChoice()`.
import { call } from './bridge.js';
import { $, errorText, setStatus } from './dom.js';

const DIALECT_NAMES = { lemonade: 'Lemonade Server', ollama: 'Ollama', openai: 'OpenAI-compatible server' };
export const NO_MODEL =
  'This server serves no model yet: add one on the server, then press Check again.';
export const KEY_REFUSED = 'The server refused the key';
export const KEY_NOT_KEPT = 'the key for the old address was not kept';

let checked = null; // the last check's answer, for the fields as they were then
let checking = null; // the check under way
let keySet = false; // a key is stored for `storedURL`
let storedURL = '';

const external = () => $('serverExternal').checked;
const watchers = new Set();

// What the views that follow the choice need: whether it is a server the
// user runs, and for one, the models its last check found (null before a
// check) and whether it can be used.
export function serverChoice() {
  if (!external()) return { external: false, usable: true, models: null };
  const models = checked ? checked.models : null;
  return { external: true, usable: Boolean(checked?.ok && models.length), models };
}

function changed() {
  $('serverExternalFields').hidden = !external();
  $('serverInstallNote').hidden = external();
  const now = serverChoice();
  for (const fn of watchers) fn(now);
}

// Calls `fn(serverChoice())` whenever the choice or its check changes (and
// when the form is filled).
export function onServerChoice(fn) {
  watchers.add(fn);
}

// Whether the address now differs from the one whose key is stored, so
// that the stored key no longer applies.
function keyLeftBehind() {
  return keySet && !$('serverKey').value && $('serverURL').value.trim().replace(/\/+$/, '') !== storedURL;
}

function showKeyHint() {
  const stays = keySet && !keyLeftBehind();
  $('serverKey').placeholder = stays ? '•••••••• (stored; type to replace)' : 'none';
  $('serverKeyNote').hidden = !keyLeftBehind();
}

// Moves the form into `slotId` and fills it from the stored settings; a
// stored server of the user's own is checked again (not waited for).
export async function mountServerChoice(slotId, settings) {
  $(slotId).append($('serverChoice'));
  $('serverChoice').hidden = false;
  const ext = settings.serverMode === 'external';
  $('serverExternal').checked = ext;
  $('serverInstall').checked = !ext;
  $('serverURL').value = settings.serverURL || '';
  $('serverCAFile').value = settings.serverCAFile || '';
  storedURL = (settings.serverURL || '').replace(/\/+$/, '');
  keySet = Boolean(settings.serverKeySet);
  $('serverKey').value = '';
  showKeyHint();
  checked = null;
  setStatus($('serverCheckStatus'), '');
  setStatus($('serverCAStatus'), '');
  $('serverCAChoose').hidden = !(await call('CanChooseFiles').catch(() => false));
  changed();
  if (ext && settings.serverURL) check();
}

function describe(probe) {
  if (probe.error) return [`✗ ${probe.error}`, 'fail'];
  if (probe.keyRefused) return [`✗ ${KEY_REFUSED}: check the key its owner gave you.`, 'fail'];
  if (probe.needsKey) return ['This server wants an API key: enter the key its owner gave you.', 'fail'];
  if (!probe.models.length) return [`✗ ${NO_MODEL}`, 'fail'];
  const what = DIALECT_NAMES[probe.dialect] || probe.dialect;
  const version = probe.version ? ` ${probe.version}` : '';
  return [`✓ ${what}${version} · serves ${probe.models.join(', ')}`, 'ok'];
}

async function runCheck() {
  const status = $('serverCheckStatus');
  setStatus(status, 'Checking…', 'muted');
  let probe = null;
  try {
    probe = await call('ProbeServer', $('serverURL').value, $('serverKey').value, $('serverCAFile').value);
    const [text, tone] = describe(probe);
    setStatus(status, text, tone);
    if (probe.needsKey) $('serverKey').focus();
  } catch (err) {
    setStatus(status, `✗ ${errorText(err)}`, 'fail');
  }
  checked = probe;
  changed();
  return probe;
}

// One check at a time; a second press while one runs waits for it.
function check() {
  checking ??= runCheck().finally(() => {
    checking = null;
  });
  return checking;
}

// The settings the form chooses, merged into `next`; throws a text to show
// when the chosen server cannot be used.
export async function applyServerChoice(next) {
  if (!external()) {
    next.serverMode = 'install';
    return next;
  }
  // Unchanged, it is kept as it is, answering now or not, so that the
  // other settings can be saved while that server is away.
  const unchanged =
    next.serverMode === 'external' &&
    next.serverURL === $('serverURL').value.trim() &&
    (next.serverCAFile || '') === $('serverCAFile').value.trim() &&
    !$('serverKey').value;
  if (unchanged && !checked?.models?.length) return next;
  const probe = checked?.url ? checked : await check();
  if (!probe || !probe.ok) throw 'The server could not be used: see the check under its address.';
  if (!probe.models.length) throw NO_MODEL;
  next.serverMode = 'external';
  next.serverURL = probe.url;
  next.serverDialect = probe.dialect;
  next.serverCAFile = $('serverCAFile').value.trim();
  if ($('serverKey').value) next.serverKey = $('serverKey').value;
  // The default model must be one the server serves.
  if (!probe.models.includes(next.defaultModel)) next.defaultModel = probe.models[0];
  return next;
}

// Whether saving the form drops the key stored for another address.
export const dropsStoredKey = () => external() && keyLeftBehind();

// Looks for a server on this computer that the program did not start and
// proposes it, naming who runs it.
export async function proposeLocalServer() {
  const offer = await call('DetectLocalServer').catch(() => null);
  const box = $('serverOffer');
  box.hidden = !offer?.found;
  if (!offer?.found) return;
  const who = offer.otherUser ? `the account “${offer.owner}”` : offer.owner;
  const asks = offer.probe.needsKey ? ' It wants its API key.' : '';
  $('serverOfferText').textContent = `An LLM server run by ${who} answers at ${offer.url}.${asks}`;
  $('serverOfferUse').onclick = () => {
    $('serverExternal').checked = true;
    $('serverURL').value = offer.url;
    checked = null;
    showKeyHint();
    changed();
    if (offer.probe.needsKey) {
      setStatus($('serverCheckStatus'), 'Enter the key its owner set for it, then press Check.', 'muted');
      $('serverKey').focus();
    } else {
      check();
    }
  };
}

async function chooseCAFile() {
  const status = $('serverCAStatus');
  try {
    const path = await call('ChooseCAFile');
    if (!path) return; // cancelled
    $('serverCAFile').value = path;
    setStatus(status, '✓ A PEM certificate: press Check to use it.', 'ok');
    checked = null;
    changed();
  } catch (err) {
    setStatus(status, `✗ ${errorText(err)}`, 'fail');
  }
}

export function wireServerChoice() {
  for (const id of ['serverInstall', 'serverExternal']) $(id).addEventListener('change', changed);
  for (const id of ['serverURL', 'serverKey', 'serverCAFile']) {
    $(id).addEventListener('input', () => {
      checked = null;
      showKeyHint();
      changed();
    });
  }
  $('serverCheck').addEventListener('click', () => check());
  $('serverCAChoose').addEventListener('click', () => chooseCAFile());
}
