// Modal overlays: a native modal dialog, so that nothing behind it can be
// reached by mouse or keyboard and assistive technology announces it.
// Tab and Shift+Tab cycle inside the dialog rather than leaving it for
// the page. `onEscape` decides what the Escape key means for the dialog.

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href], [tabindex="0"]';

function keepFocusInside(dialog, e) {
  if (e.key !== 'Tab') return;
  const items = [...dialog.querySelectorAll(FOCUSABLE)];
  if (!items.length) return;
  const first = items[0];
  const last = items[items.length - 1];
  if (e.shiftKey && (document.activeElement === first || !dialog.contains(document.activeElement))) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (document.activeElement === last || !dialog.contains(document.activeElement))) {
    e.preventDefault();
    first.focus();
  }
}

export function openOverlay(dialog, onEscape) {
  dialog.oncancel = (e) => {
    e.preventDefault();
    onEscape?.();
  };
  dialog.onkeydown = (e) => keepFocusInside(dialog, e);
  if (!dialog.open) dialog.showModal();
}

export function closeOverlay(dialog) {
  if (dialog.open) dialog.close();
}
