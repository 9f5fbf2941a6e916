// The model-download progress box, shared by the wizard and the settings
// page, and "pull a model and wait for its own result".
import { call, on, once } from './bridge.js';
import { $, appendLog, isShown } from './dom.js';
import { cutLine, percentOf } from './format.js';

export function showProgress(label, value, detail) {
  $('pullProgressBox').hidden = false;
  $('pullProgressLabel').textContent = label;
  $('pullProgress').value = value;
  $('pullProgressDetail').textContent = detail;
  const cancel = $('pullCancelBtn');
  cancel.disabled = false;
  cancel.textContent = 'Cancel download';
}

export function hideProgress() {
  $('pullProgressBox').hidden = true;
}

function onProgressLine(payload) {
  const line = String(payload ?? '');
  const pct = percentOf(line);
  const shown = cutLine(line);
  if (pct !== null) {
    showProgress('Downloading', pct, shown);
    return;
  }
  $('pullProgressLabel').textContent = 'Downloading';
  $('pullProgressBox').hidden = false;
  $('pullProgressDetail').textContent = shown;
  if (isShown('wizard-step2')) appendLog(`${line}\n`);
}

export function wireProgressBox() {
  $('pullCancelBtn').addEventListener('click', () => {
    const cancel = $('pullCancelBtn');
    cancel.disabled = true;
    cancel.textContent = 'Cancelling…';
    $('pullProgressDetail').textContent = 'Cancelling download…';
    call('CancelPull').catch(() => {});
  });
  on('pull:progress', onProgressLine);
  on('pull:done', (result) => {
    if (result?.success) showProgress('Done', 100, '');
  });
}

// Waits for the "pull:done" of `model` only: a download that a newer one
// cancelled reports under its own model and is passed over.
function nextDoneOf(model) {
  let cancel = () => {};
  const done = new Promise((resolve) => {
    const listen = () => {
      cancel = once('pull:done', (result) => {
        if (result?.model === undefined || result.model === model) resolve(result);
        else listen();
      });
    };
    listen();
  });
  return { done, cancel: () => cancel() };
}

// Starts the download of `model` and answers its result (success, error,
// canceled); rejects when the call itself fails.
export async function pullAndWait(model) {
  const wait = nextDoneOf(model);
  let started;
  try {
    started = await call('PullModel', model);
  } catch (err) {
    wait.cancel();
    throw err;
  }
  if (!started?.success) {
    wait.cancel();
    return started;
  }
  return wait.done;
}
