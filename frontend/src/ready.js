// The ready panel and its light poll, which keeps running while other
// views are shown.
import { call } from './bridge.js';
import { $, showView } from './dom.js';
import { pollLights, refreshLights } from './lights.js';

let stopPoll = null;

export function wireReadyPanel(openSettings) {
  $('openBtn').addEventListener('click', () => call('OpenInBrowser').catch(() => {}));
  $('openSettingsBtn').addEventListener('click', () => openSettings());
}

export async function showReadyPanel() {
  await refreshLights('r').catch(() => {});
  showView('ready-card');
  stopPoll?.();
  stopPoll = pollLights('r');
}
