// What the browser tests share: Debian's chromium through playwright-core, a static server for web/, and a
// record of what went wrong in a page.
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

export const web_dir = new URL('../../web/', import.meta.url).pathname;

// A persistent context in a profile of its own, removed by close().
export async function launch(options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vitae-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    // The sandbox cannot run as root; elsewhere it stays on.
    chromiumSandbox: process.getuid() !== 0,
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
    timeout: 60_000,
    ...options,
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

export function listen(handler) {
  const server = createServer(handler);
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}
export const origin_of = (server) => `http://127.0.0.1:${server.address().port}`;

const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

// web/ as a static host serves it; `api` and `files` go into the page's two address lines, as an owner
// deploying it would write them.
export function serve_web({ api, files } = {}) {
  return listen((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    const file = normalize(join(web_dir, path.endsWith('/') ? path + 'index.html' : path));
    let body;
    try {
      if (!file.startsWith(web_dir)) throw new Error('outside');
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    for (const [name, value] of [['vitae-api', api], ['vitae-files', files]]) {
      if (value && file.endsWith('index.html')) {
        body = body.toString().replace(new RegExp(`(<meta name="${name}" content=")[^"]*`), `$1${value}`);
      }
    }
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
  });
}

// Console errors, uncaught exceptions, failed requests and error answers of one page, for an assertion.
export function watch(page) {
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`answer ${r.status()}: ${r.url()}`));
  return problems;
}

const axe_source = readFileSync(new URL('node_modules/axe-core/axe.min.js', import.meta.url), 'utf8');

// axe-core's serious and critical violations in the page as it stands, one line each.
export async function accessibility_problems(page) {
  await page.evaluate(axe_source);
  const { violations } = await page.evaluate(() => window.axe.run(document));
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}
