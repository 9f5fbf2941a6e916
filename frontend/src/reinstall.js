// Puts the LLM server back when its folder has gone: borrows wizard step 2
// for the reinstall's lines and lights. Answers whether it succeeded.
import { call, on, once } from './bridge.js';
import { $, appendLog, borrowStep2, errorText, showError } from './dom.js';
import { pollLights } from './lights.js';

export async function reinstallServer() {
  const giveBack = borrowStep2('Reinstalling Lemonade Server…',
    'Lemonade Server was removed from your machine. Reinstalling the pinned version — usually under a minute.');
  $('setupLog').textContent = 'Reinstalling Lemonade Server…\n';

  const stopLines = on('ensure-lemonade:progress', (line) => appendLog(`${line}\n`));
  let cancelDone = () => {};
  const done = new Promise((resolve) => {
    cancelDone = once('ensure-lemonade:done', resolve);
  });
  const stopPoll = pollLights('');
  try {
    const started = await call('EnsureLemonade');
    if (started?.error) throw `Error: ${started.error}`;
    const result = await done;
    if (!result?.success) {
      const text = result?.error || 'Lemonade reinstall failed';
      showError(text, result?.advice);
      appendLog(`\nERROR: ${text}`);
      return false;
    }
    appendLog('\n✓ Lemonade ready.');
    return true;
  } catch (err) {
    showError(`Lemonade reinstall: ${errorText(err)}`);
    return false;
  } finally {
    cancelDone();
    stopLines();
    stopPoll();
    giveBack();
  }
}
