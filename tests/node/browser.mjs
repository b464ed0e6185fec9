// What the browser tests share: Debian's chromium through playwright-core, a static server for web/, and a
// record of what went wrong in a page.
import { spawn } from 'node:child_process';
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

const pause = (ms) => new Promise((done) => setTimeout(done, ms));
export const answers = (url) => fetch(url).then((r) => r.ok, () => false);
export const service_origin = 'http://127.0.0.1:8000';

// Waits (a minute at most) for another user of port 8000 on this machine to finish.
async function port_free() {
  for (let i = 0; i < 600 && (await fetch(service_origin).then(() => true, () => false)); i++) await pause(100);
}

// The service's binary serving port 8000 from DATABASE_URL, until the returned stop().
export async function start_service(binary) {
  await port_free();
  let stderr = '';
  const child = spawn(binary, [], { env: { PATH: process.env.PATH, DATABASE_URL: process.env.DATABASE_URL } });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  for (let i = 0; i < 300 && child.exitCode === null && !(await answers(service_origin + '/hard_skills')); i++) {
    await pause(100);
  }
  if (child.exitCode !== null || !(await answers(service_origin + '/hard_skills'))) {
    child.kill('SIGKILL');
    throw new Error(`the service does not answer: ${stderr}`);
  }
  return () => child.kill('SIGKILL');
}

export const demo_script = new URL('../../scripts/demo', import.meta.url).pathname;

// scripts/demo BINARY SITE as `make demo SITE=…` runs it: the service on port 8000 and the page on 8080,
// until the returned stop() ends the demo's whole process group (the sandbox removes its cluster).
export async function start_demo(binary, site) {
  await port_free();
  let output = '';
  const child = spawn(demo_script, [binary, site], { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const ended = new Promise((done) => child.on('exit', done));
  const ready = async () => (await answers(service_origin + '/hard_skills')) && answers('http://127.0.0.1:8080/');
  for (let i = 0; i < 600 && child.exitCode === null && !(await ready()); i++) await pause(100);
  const stop = async () => {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already ended
    }
    await ended;
  };
  if (child.exitCode !== null || !(await ready())) {
    await stop();
    throw new Error(`the demo does not serve ${site}: ${output}`);
  }
  return { stop, output: () => output };
}
