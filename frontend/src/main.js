// The page's start-up: the warning gate first, then the wiring of every
// view, then the decision between the ready panel, the server's
// reinstall and the first-run wizard.
import { call, on, pageReady, show } from './bridge.js';
import { $, appendLog, errorText, isShown, showError } from './dom.js';
import { hasPercent } from './format.js';
import { allUp } from './lights.js';
import { wireProgressBox } from './progress.js';
import { showReadyPanel, wireReadyPanel } from './ready.js';
import { reinstallServer } from './reinstall.js';
import { openSettings, wireSettings } from './settings.js';
import { state } from './state.js';
import { passWarningGate } from './warning.js';
import { waitOutUpdate } from './update.js';
import { showWizardStep1, wireWizard } from './wizard.js';
import { wireServerChoice } from './server_choice.js';

async function bootstrap() {
  try {
    const [catalog, settings, first] = await Promise.all([
      call('GetLemonadeCatalog').catch(() => []),
      call('GetSettings'),
      call('GetBootstrapStatus'),
    ]);
    const status = await waitOutUpdate(first);
    state.catalog = Array.isArray(catalog) ? catalog : [];
    if (allUp(status)) {
      await showReadyPanel();
      if (settings.autoOpenWindow) call('OpenChatAtStart').catch(() => {});
      return;
    }
    if (status.node?.ok && status.openclaw?.ok) {
      if (!status.lemonade?.ok) {
        const installed = await call('IsLemonadeInstalled').catch(() => true);
        if (!installed && !(await reinstallServer())) {
          await showReadyPanel();
          return;
        }
      }
      await call('StartLifecycle').catch(() => {});
      await showReadyPanel();
      return;
    }
  } catch (err) {
    showError(`Bootstrap: ${errorText(err)}`);
  }
  await showWizardStep1();
}

// Demo mode names the LLM server as the demo's wherever it shows.
async function markDemo() {
  if (!(await call('IsDemo').catch(() => false))) return;
  $('demoNote').hidden = false;
  for (const id of ['lemonadeLabel', 'rlemonadeLabel']) $(id).textContent = 'Lemonade (demo)';
}

async function start() {
  markDemo();
  on('shell:quit', () => {
    $('ended').hidden = false;
  });
  await passWarningGate();
  wireWizard();
  wireSettings();
  wireServerChoice();
  wireReadyPanel(openSettings);
  wireProgressBox();
  on('install:progress', (line) => {
    const text = String(line ?? '');
    if (!hasPercent(text)) appendLog(`${text}\n`);
  });
  on('tray:open-settings', () => {
    show();
    if (!isShown('settings-page')) openSettings();
  });
  await bootstrap();
  document.body.dataset.ready = '1';
  pageReady();
}

start();
