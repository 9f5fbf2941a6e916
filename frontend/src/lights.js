// The four status lights (Node, OpenClaw, Lemonade, Gateway) of wizard
// step 2 (prefix "") and of the ready panel (prefix "r").
import { call } from './bridge.js';
import { $ } from './dom.js';

const COMPONENTS = ['node', 'openclaw', 'lemonade', 'gateway'];

function render(prefix, name, light) {
  const state = light?.ok ? 'ok' : 'off';
  $(`${prefix}${name}Dot`).dataset.state = state;
  $(`${prefix}${name}Tile`).dataset.state = state;
  $(`${prefix}${name}Tile`).title = light?.message ?? '';
  const msg = $(`${prefix}${name}Msg`);
  if (msg) msg.textContent = light?.message ? `· ${light.message}` : '';
}

// Asks for the status, draws the lights of `prefix` and answers the record.
export async function refreshLights(prefix) {
  const status = await call('GetBootstrapStatus');
  for (const name of COMPONENTS) render(prefix, name, status[name]);
  return status;
}

export const allUp = (status) => COMPONENTS.every((name) => status?.[name]?.ok);

// Refreshes `prefix` now and every `ms` until the returned function is
// called; failed refreshes are left to the next one.
export function pollLights(prefix, ms = 2000) {
  const tick = () => refreshLights(prefix).catch(() => {});
  tick();
  const timer = setInterval(tick, ms);
  return () => clearInterval(timer);
}
