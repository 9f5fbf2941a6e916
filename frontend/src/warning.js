// The risk warning gate: nothing else starts until the user has accepted
// the current warning, once per machine and user.
import { call } from './bridge.js';
import { $, errorText, showError } from './dom.js';
import { closeOverlay, openOverlay } from './overlay.js';

// Resolves when the gate is passed; never resolves when the warning text
// cannot be loaded or the user cancels (the program quits).
export async function passWarningGate() {
  let acknowledged = false;
  try {
    acknowledged = await call('IsWarningAcknowledged');
  } catch {
    acknowledged = false;
  }
  if (acknowledged) return;

  let warning;
  try {
    warning = await call('GetWarning');
  } catch (err) {
    showError(`Failed to load warning text: ${errorText(err)}`);
    return new Promise(() => {});
  }

  const overlay = $('warning-overlay');
  const agree = $('warning-agree-cb');
  const cont = $('warning-continue');
  $('warning-title').textContent = warning.title;
  $('warning-body').innerHTML = warning.body; // the program's own text
  $('warning-agree-label').textContent = warning.agreeLabel;
  cont.textContent = warning.continueLabel;
  $('warning-cancel').textContent = warning.cancelLabel;
  agree.checked = false;
  cont.disabled = true;
  agree.onchange = () => {
    cont.disabled = !agree.checked;
  };

  return new Promise((resolve) => {
    const cancel = () => {
      call('QuitFromWarning').catch(() => {});
    };
    $('warning-cancel').onclick = cancel;
    cont.onclick = async () => {
      if (!agree.checked || cont.dataset.busy) return;
      cont.dataset.busy = '1';
      try {
        await call('AcknowledgeWarning');
        closeOverlay(overlay);
        resolve();
      } catch (err) {
        showError(`Could not save acknowledgement: ${errorText(err)}`);
      } finally {
        delete cont.dataset.busy;
      }
    };
    openOverlay(overlay, () => {}); // Escape does not pass the gate
    agree.focus();
  });
}
