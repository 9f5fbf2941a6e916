// "Unlock agent tools" passes through a confirmation dialog; turning it
// off needs none.
import { $, setStatus } from './dom.js';
import { closeOverlay, openOverlay } from './overlay.js';

export function setUnlockStatus(unlocked) {
  if (unlocked) {
    setStatus($('unlockToolsStatus'), '⚠ Unlocked — the agent can run programs and edit files outside its workspace.', 'caution');
  } else {
    setStatus($('unlockToolsStatus'), '✓ Locked — the agent is confined to its workspace and cannot run programs.', 'ok');
  }
}

export function wireUnlock() {
  const box = $('setUnlockTools');
  const overlay = $('unlock-overlay');
  const agree = $('unlock-agree-cb');
  const unlock = $('unlock-continue');
  const close = () => {
    closeOverlay(overlay);
    box.focus();
  };
  box.addEventListener('change', () => {
    if (!box.checked) {
      setUnlockStatus(false);
      return;
    }
    box.checked = false;
    agree.checked = false;
    unlock.disabled = true;
    openOverlay(overlay, close);
    agree.focus();
  });
  agree.addEventListener('change', () => {
    unlock.disabled = !agree.checked;
  });
  unlock.addEventListener('click', () => {
    if (!agree.checked) return;
    box.checked = true;
    setUnlockStatus(true);
    close();
  });
  $('unlock-cancel').addEventListener('click', close);
}
