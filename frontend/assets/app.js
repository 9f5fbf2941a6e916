// A small page over the bridge: the status lights and the events the
// program sends. The full pages replace it.
import { call, on } from './bridge.js';

const lights = ['node', 'openclaw', 'lemonade', 'gateway'];

function row(name, light) {
  const li = document.createElement('li');
  li.className = light.ok ? 'ok' : 'off';
  const label = document.createElement('strong');
  label.textContent = name;
  li.append(label, ` ${light.ok ? 'up' : 'down'}`);
  if (light.message) li.append(` · ${light.message}`);
  return li;
}

async function refresh() {
  const list = document.getElementById('lights');
  try {
    const status = await call('GetBootstrapStatus');
    list.replaceChildren(...lights.map((n) => row(n, status[n])));
    document.getElementById('backend').textContent = status.backend;
  } catch (err) {
    document.getElementById('error').textContent = err;
  }
  document.body.dataset.ready = '1';
}

for (const name of ['install:progress', 'install:done', 'pull:progress', 'pull:done',
  'ensure-lemonade:progress', 'ensure-lemonade:done', 'tray:open-settings']) {
  on(name, (payload) => {
    const li = document.createElement('li');
    li.textContent = payload === undefined || payload === null ? name : `${name} ${JSON.stringify(payload)}`;
    document.getElementById('events').append(li);
  });
}
on('shell:quit', () => {
  document.getElementById('ended').hidden = false;
});

refresh();
setInterval(refresh, 2000);
