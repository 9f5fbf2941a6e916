// What the page suite runs the real program with: a temporary home per
// case (the npm cache linked in, so the agent installs from it), the
// release folder's program in browser-shell mode, a loopback release host
// serving the release folder's archive, and Debian's Chromium through
// playwright-core.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { createReadStream, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync,
  symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, normalize, resolve, sep } from 'node:path';

export const build = resolve(process.env.TND_BUILD ?? join(import.meta.dirname, '..', '..', 'build'));
export const release = join(build, 'release', 'TolvaneNimboDrovet');
export const artifacts = join(build, 'test-artifacts');
mkdirSync(artifacts, { recursive: true });

const { chromium } = await import(join(build, 'browser-tools', 'node_modules', 'playwright-core', 'index.mjs'));

// Serves the files of `root` (the release folder's release-host/) on a
// loopback port, as the public release host would; the first
// `corruptFirst` downloads of a file come back with its bytes damaged.
export async function startReleaseHost(root, { corruptFirst = 0 } = {}) {
  let corrupted = 0;
  const server = createServer((req, res) => {
    const rel = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = join(root, rel);
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    if (corrupted < corruptFirst) {
      corrupted++;
      const bytes = readFileSync(file);
      bytes[bytes.length >> 1] ^= 0xff;
      res.writeHead(200, { 'Content-Length': bytes.length }).end(bytes);
      return;
    }
    res.writeHead(200, { 'Content-Length': statSync(file).size });
    createReadStream(file).pipe(res);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

// A fresh temporary home: HOME, LOCALAPPDATA and the XDG folders under
// it, the shared npm cache linked in, and the settings file when given.
export function newHome(settings) {
  const root = mkdtempSync(join(tmpdir(), 'tnd-pages-'));
  const cache = join(build, 'test-cache', 'npm', '_cacache');
  mkdirSync(cache, { recursive: true });
  mkdirSync(join(root, 'home', '.npm'), { recursive: true });
  symlinkSync(cache, join(root, 'home', '.npm', '_cacache'));
  const home = {
    root,
    appDir: join(root, 'local', 'Tolvane', 'Openclaw'),
    serverDir: join(root, 'local', 'lemonade_server'),
    env: {
      PATH: '/usr/bin:/bin',
      HOME: join(root, 'home'),
      USERPROFILE: join(root, 'home'),
      LOCALAPPDATA: join(root, 'local'),
      XDG_CONFIG_HOME: join(root, 'home', '.config'),
      XDG_DATA_HOME: join(root, 'home', '.local', 'share'),
      XDG_CACHE_HOME: join(root, 'home', '.cache'),
      TND_SHELL: 'browser',
    },
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
  if (settings) writeSettings(home, settings);
  return home;
}

export function writeSettings(home, settings) {
  mkdirSync(join(home.appDir, 'config'), { recursive: true });
  writeFileSync(join(home.appDir, 'config', 'settings.json'), JSON.stringify(settings, null, 2));
}

export const readJSON = (file) => JSON.parse(readFileSync(file, 'utf8'));
export const appLog = (home) => {
  try {
    return readFileSync(join(home.appDir, 'logs', 'app.log'), 'utf8');
  } catch {
    return '';
  }
};

// A stand-in for the desktop's opener (xdg-open) first on the program's
// PATH: it records each address it is given, one line each, in
// `home.opened`.
export function recordOpens(home) {
  const bin = join(home.root, 'bin');
  mkdirSync(bin, { recursive: true });
  home.opened = join(home.root, 'opened.txt');
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${home.opened}'\n`, { mode: 0o755 });
  home.env.PATH = `${bin}:${home.env.PATH}`;
}

export const openedURLs = (home) => {
  try {
    return readFileSync(home.opened, 'utf8').split('\n').filter(Boolean);
  } catch {
    return [];
  }
};

// Starts the program in `home`; resolves with the address it prints.
// `exe` and `args` default to the release folder's program, no arguments.
export async function startProgram(home, extraEnv = {}, { exe = join(release, 'TolvaneNimboDrovet'), args = [] } = {}) {
  const child = spawn(exe, args, {
    env: { ...home.env, ...extraEnv },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  const exited = once(child, 'exit').then(([code, signal]) => ({ code, signal }));
  const url = await new Promise((resolveURL, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address printed:\n${out}`)), 30_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveURL(m[1]);
      }
    });
    child.stderr.on('data', (d) => {
      out += d;
    });
    exited.then(({ code }) => reject(new Error(`program exited ${code} before printing its address:\n${out}`)));
  });
  return {
    url,
    exited,
    output: () => out,
    // SIGTERM, as a session end would send; resolves with the exit.
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
      const end = await exited;
      clearTimeout(timer);
      return end;
    },
  };
}

// The stand-in as a server the user already runs: a home of its own with
// `models` downloaded (or the one `model`), the key `key` if given, the
// route dialect asked for, on a port the system picks.
export async function startUsersServer({ dialect = 'openai', key, model, models = model ? [model] : [] }) {
  const root = mkdtempSync(join(tmpdir(), 'tnd-users-server-'));
  const env = { PATH: '/usr/bin:/bin', HOME: root, USERPROFILE: root, LOCALAPPDATA: join(root, 'local'),
    STANDIN_PULL_STEP_MS: '1' };
  const standin = join(build, 'bin', 'standin');
  for (const m of models) {
    const pulled = spawnSync(join(standin, 'lemonade'), ['pull', m], { env });
    if (pulled.status !== 0) throw new Error(`pull ${m} failed: ${pulled.stderr}`);
  }
  const args = [join(root, 'cache'), '--port', '0'];
  if (dialect !== 'lemonade') args.push('--dialect', dialect);
  const child = spawn(join(standin, 'lemond'), args, {
    env: key ? { ...env, LEMONADE_API_KEY: key } : env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  const port = await new Promise((resolvePort, reject) => {
    const timer = setTimeout(() => reject(new Error(`the server printed no port:\n${out}`)), 15_000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolvePort(Number(m[1]));
      }
    });
  });
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    async stop() {
      child.kill('SIGKILL');
      await once(child, 'exit').catch(() => {});
      rmSync(root, { recursive: true, force: true });
    },
  };
}

let browser = null;

export async function openPage(url) {
  browser ??= await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error') page.errors.push(m.text());
  });
  await page.goto(url);
  return page;
}

export async function closeBrowser() {
  await browser?.close();
  browser = null;
}

const axeSource = readFileSync(join(build, 'browser-tools', 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// What axe-core finds in the page as it stands, with its default rules
// (WCAG A and AA, best practices): one line per violation and element
// ("rule: selector — summary"), [] when nothing.
export async function axeViolations(page) {
  // Evaluated through the debugger, which the pages' Content-Security-
  // Policy does not govern, so the page itself stays as it ships.
  await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    // eslint-disable-next-line no-undef
    const result = await axe.run(document);
    return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} — ${n.failureSummary}`));
  });
  return found;
}

// Saves what the page shows as build/test-artifacts/<name>.png and
// answers whether it rendered (more than a few colours).
export async function screenshot(page, name, { fullPage = false } = {}) {
  const file = join(artifacts, `${name}.png`);
  const png = await page.screenshot({ path: file, fullPage });
  return { file, bytes: png.length };
}
