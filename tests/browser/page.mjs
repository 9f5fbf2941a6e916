// Opens a page in Debian's Chromium (headless, through playwright-core)
// as a person would, waits until it is ready, and saves what it shows.
//   node page.mjs --url URL [--wait JS] [--dom FILE] [--screenshot FILE]
//                 [--timeout MS] [--script JS]
// --wait is an expression polled until true; --script runs in the page
// after that and its JSON result is printed. Exits 1 when the page does
// not become ready.
import { writeFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: opt } = parseArgs({
  options: {
    url: { type: 'string' },
    wait: { type: 'string' },
    dom: { type: 'string' },
    screenshot: { type: 'string' },
    script: { type: 'string' },
    timeout: { type: 'string', default: '15000' },
  },
});

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
let code = 0;
try {
  const page = await browser.newPage({ viewport: { width: 900, height: 600 } });
  page.on('console', (m) => console.error(`console.${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => console.error(`pageerror: ${e.message}`));
  await page.goto(opt.url);
  // Polled as a function, not as a string: Playwright polls a string with
  // the page's own eval, which the pages' Content-Security-Policy forbids,
  // so a page not ready at the first poll failed the wait.
  if (opt.wait) await page.waitForFunction(new Function(`return (${opt.wait});`), null, { timeout: Number(opt.timeout) });
  if (opt.script) console.log(JSON.stringify(await page.evaluate(opt.script)));
  if (opt.dom) writeFileSync(opt.dom, await page.content());
  if (opt.screenshot) await page.screenshot({ path: opt.screenshot });
} catch (err) {
  console.error(err.message);
  code = 1;
} finally {
  await browser.close();
}
process.exit(code);
