// While a start brings the stack to this release's versions (a newer agent
// or LLM server), the page shows the install's own progress view titled
// "Updating…" with what the update says, until it has ended; then the
// page goes on as at any start.
import { call } from './bridge.js';
import { $, appendLog, borrowStep2 } from './dom.js';
import { pollLights } from './lights.js';

// Waits out the update that `status` (a bootstrap status) reports, if any;
// answers the status once no update runs.
export async function waitOutUpdate(status, ms = 1000) {
  if (!status?.update?.active) return status;
  const giveBack = borrowStep2('Updating…',
    'This release of the program brings a newer agent or LLM server. Your models, settings and conversations stay as they are.');
  const stopPoll = pollLights('');
  // Only what is new goes into the log (a live region): `shown` lines so
  // far, counted from the update's first, of which the status keeps the
  // last ones (`from` said before them).
  $('setupLog').textContent = '';
  let shown = 0;
  try {
    for (;;) {
      const lines = status.update.lines ?? [];
      const fresh = lines.slice(Math.max(0, shown - (status.update.from ?? 0)));
      if (fresh.length) appendLog(`${fresh.join('\n')}\n`);
      shown = (status.update.from ?? 0) + lines.length;
      await new Promise((resolve) => setTimeout(resolve, ms));
      status = await call('GetBootstrapStatus').catch(() => status);
      if (!status?.update?.active) return status;
    }
  } finally {
    stopPoll();
    giveBack();
  }
}
