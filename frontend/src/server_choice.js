// The choice of LLM server, one form shown in the wizard's first step and
// in Settings: the one the program installs here (the default), or one
// the user already runs, with its address, optional key and CA file. A
// server found on this computer's usual port is proposed, never taken.
import { call } from './bridge.js';
import { $, errorText, setStatus } from './dom.js';

const DIALECT_NAMES = { lemonade: 'Lemonade Server', ollama: 'Ollama', openai: 'OpenAI-compatible server' };
let checked = null; // the last check's answer, for the address it checked
let keySet = false;

const external = () => $('serverExternal').checked;
const watchers = new Set();

function showExternal() {
  $('serverExternalFields').hidden = !external();
  $('serverInstallNote').hidden = external();
  for (const fn of watchers) fn(external());
}

// Calls `fn(external)` whenever the choice changes (and when the form is
// filled).
export function onServerChoice(fn) {
  watchers.add(fn);
}

// Moves the form into `slotId` and fills it from the stored settings.
export function mountServerChoice(slotId, settings) {
  $(slotId).append($('serverChoice'));
  $('serverChoice').hidden = false;
  const ext = settings.serverMode === 'external';
  $('serverExternal').checked = ext;
  $('serverInstall').checked = !ext;
  $('serverURL').value = settings.serverURL || '';
  $('serverCAFile').value = settings.serverCAFile || '';
  keySet = Boolean(settings.serverKeySet);
  $('serverKey').value = '';
  $('serverKey').placeholder = keySet ? '•••••••• (stored; type to replace)' : 'none';
  checked = null;
  setStatus($('serverCheckStatus'), '');
  showExternal();
}

function describe(probe) {
  if (probe.error) return [`✗ ${probe.error}`, 'fail'];
  if (probe.needsKey) return ['This server wants an API key: enter the key its owner gave you.', 'fail'];
  const what = DIALECT_NAMES[probe.dialect] || probe.dialect;
  const version = probe.version ? ` ${probe.version}` : '';
  const models = probe.models.length ? probe.models.join(', ') : 'no models yet';
  return [`✓ ${what}${version} · serves ${models}`, 'ok'];
}

async function check() {
  const status = $('serverCheckStatus');
  setStatus(status, 'Checking…', 'muted');
  try {
    const probe = await call('ProbeServer', $('serverURL').value, $('serverKey').value, $('serverCAFile').value);
    checked = probe;
    const [text, tone] = describe(probe);
    setStatus(status, text, tone);
    if (probe.needsKey) $('serverKey').focus();
    return probe;
  } catch (err) {
    setStatus(status, `✗ ${errorText(err)}`, 'fail');
    return null;
  }
}

// The settings the form chooses, merged into `next`; throws a text to show
// when the chosen server cannot be used.
export async function applyServerChoice(next) {
  if (!external()) {
    next.serverMode = 'install';
    return next;
  }
  // Unchanged, it is kept as it is, answering now or not.
  const unchanged =
    next.serverMode === 'external' &&
    next.serverURL === $('serverURL').value.trim() &&
    (next.serverCAFile || '') === $('serverCAFile').value.trim() &&
    !$('serverKey').value;
  if (unchanged) return next;
  const probe = checked && checked.url ? checked : await check();
  if (!probe || !probe.ok) throw 'The server could not be used: see the check under its address.';
  next.serverMode = 'external';
  next.serverURL = probe.url;
  next.serverDialect = probe.dialect;
  next.serverCAFile = $('serverCAFile').value.trim();
  if ($('serverKey').value) next.serverKey = $('serverKey').value;
  // The default model must be one the server serves.
  if (probe.models.length && !probe.models.includes(next.defaultModel)) next.defaultModel = probe.models[0];
  return next;
}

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
    showExternal();
    if (offer.probe.needsKey) {
      setStatus($('serverCheckStatus'), 'Enter the key its owner set for it, then press Check.', 'muted');
      $('serverKey').focus();
    } else {
      check();
    }
  };
}

export function wireServerChoice() {
  for (const id of ['serverInstall', 'serverExternal']) $(id).addEventListener('change', showExternal);
  for (const id of ['serverURL', 'serverKey', 'serverCAFile']) {
    $(id).addEventListener('input', () => {
      checked = null;
    });
  }
  $('serverCheck').addEventListener('click', () => check());
}
