// What the browser tests share: Debian's chromium through playwright-core, the page rendered by
// `vitae-content render` into a directory and a static server for it, and a record of what went wrong in a
// page.
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';
import { AxeBuilder } from '@axe-core/playwright';

export const top = new URL('../../', import.meta.url).pathname;

// Keeps Chromium off the network: no updates, no sync, no field trials, no QUIC. bench/audit gives
// Lighthouse's Chromium the same.
export const quiet_chromium = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// A persistent context in a profile of its own, removed by close().
export async function launch(options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'vitae-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    // The sandbox cannot run as root; elsewhere it stays on.
    chromiumSandbox: process.getuid() !== 0,
    args: ['--headless', ...quiet_chromium],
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

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml', '.png': 'image/png', '.xml': 'application/xml', '.txt': 'text/plain; charset=utf-8',
};

// A directory as a static host serves it: DIR/index.html for a path ending in '/', a directory's path
// without its '/' sent there. The directory is looked up at each request, so that it may be rendered (and
// swapped whole by render) after the server started.
export function serve_dir(dir) {
  const root = normalize(dir + '/');
  return listen((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    let file = normalize(join(root, path));
    try {
      if (!file.startsWith(root)) throw new Error('outside');
      if (statSync(file).isDirectory()) {
        if (!path.endsWith('/')) {
          res.writeHead(301, { location: path + '/' }).end();
          return;
        }
        file = join(file, 'index.html');
      }
      const body = readFileSync(file);
      res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
}

export const content_tool = (binary) => join(binary, '..', 'vitae-content');

// A database of its own in the cluster of `pg-sandbox run`, with the schema and `sql` loaded: its
// DATABASE_URL. One cluster then holds several sites side by side.
export function new_database(name, sql = []) {
  const psql = `${process.env.PGSANDBOX_BIN}/psql`;
  execFileSync(psql, ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-c', `CREATE DATABASE ${name}`]);
  for (const file of [join(top, 'db/schema.sql'), ...sql]) {
    execFileSync(psql, ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-d', name, '-f', file]);
  }
  const url = new URL(process.env.DATABASE_URL);
  url.pathname = '/' + name;
  return url.href;
}

// `vitae-content publish --render` of a site file (or, without one, `render` of what the database holds)
// into a directory served by a static server of its own, whose address is the site's base URL.
// `files`: the --files address. Gives the server's origin, the directory and close().
export async function rendered(tool, { site, database = process.env.DATABASE_URL, files } = {}) {
  const scratch = mkdtempSync(join(tmpdir(), 'vitae-site-'));
  const dir = join(scratch, 'site');
  const server = await serve_dir(dir);
  const origin = origin_of(server);
  const options = ['--base-url', origin + '/', ...(files ? ['--files', files] : [])];
  const args = site ? ['publish', '--render', dir, ...options, site] : ['render', ...options, dir];
  try {
    execFileSync(tool, args, { env: { ...process.env, DATABASE_URL: database }, stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    server.close();
    rmSync(scratch, { recursive: true, force: true });
    throw new Error(`${args.join(' ')}: ${e.stderr}`);
  }
  return {
    origin, dir, url: (path = '/') => origin + path,
    close: () => {
      server.close();
      rmSync(scratch, { recursive: true, force: true });
    },
  };
}

// Console errors, uncaught exceptions, failed requests, error answers and requests to any host but this
// machine's loopback, of one page, for an assertion.
export function watch(page) {
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`failed: ${r.url()} ${r.failure()?.errorText}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`answer ${r.status()}: ${r.url()}`));
  page.on('request', (r) => {
    const { protocol, hostname } = new URL(r.url());
    if (protocol !== 'data:' && hostname !== '127.0.0.1' && hostname !== 'localhost') {
      problems.push(`a request to ${r.url()}`);
    }
  });
  return problems;
}

// Every axe-core violation in the page as it stands, of any impact, one line each.
export async function accessibility_problems(page) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  return violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Whether the page scrolls sideways at the viewport's width.
export const scrolls_sideways = (page) =>
  page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);

// The elements Tab reaches from the top of the page, in order, each as a short description; at most
// `most`, and it stops once focus leaves the page's content or comes back round.
export async function tab_stops(page, most = 500) {
  await page.evaluate(() => {
    document.activeElement?.blur();
    window.getSelection()?.removeAllRanges();
  });
  const stops = [];
  for (let i = 0; i < most; i++) {
    await page.keyboard.press('Tab');
    const stop = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const outline = getComputedStyle(e).outlineStyle;
      return {
        tag: e.tagName.toLowerCase(), text: e.textContent.trim(), href: e.getAttribute('href'),
        key: e.outerHTML, visible_focus: outline !== 'none',
      };
    });
    if (!stop || (stops.length && stop.key === stops[0].key)) break;
    stops.push(stop);
  }
  return stops;
}

const pause = (ms) => new Promise((done) => setTimeout(done, ms));
export const answers = (url) => fetch(url).then((r) => r.ok, () => false);
export const service_origin = 'http://127.0.0.1:8000';

// Waits (a minute at most) for another user of port 8000 on this machine to finish.
async function port_free() {
  for (let i = 0; i < 600 && (await fetch(service_origin).then(() => true, () => false)); i++) await pause(100);
}

// The service's binary serving port 8000 from DATABASE_URL, until the returned stop().
export async function start_service(binary, database = process.env.DATABASE_URL) {
  await port_free();
  let stderr = '';
  const child = spawn(binary, [], { env: { PATH: process.env.PATH, DATABASE_URL: database } });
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

export const demo_script = join(top, 'scripts/demo');

// scripts/demo BINARY SITE as `make demo SITE=…` runs it: the service on port 8000 and the page on 8080,
// until the returned stop().
export const start_demo = (binary, site) => start_serving(demo_script, [binary, site], site);

// `vitae-content preview SITE`, the same way.
export const start_preview = (tool, site) => start_serving(tool, ['preview', site], site);

// A program that serves ports 8000 and 8080 (scripts/demo, the preview), in a session of its own. stop()
// sends SIGTERM to its process alone, as `kill PID` does, or with { group: true } to its process group,
// and waits for its end; status() is its exit status once it ended.
async function start_serving(program, args, site) {
  await port_free();
  let output = '';
  const child = spawn(program, args, { detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  const ended = new Promise((done) => child.on('exit', (code, signal) => done(signal ? `signal ${signal}` : code)));
  const ready = async () => (await answers(service_origin + '/hard_skills')) && answers('http://127.0.0.1:8080/');
  for (let i = 0; i < 600 && child.exitCode === null && !(await ready()); i++) await pause(100);
  const stop = async ({ group = false } = {}) => {
    try {
      process.kill(group ? -child.pid : child.pid, 'SIGTERM');
    } catch {
      // already ended
    }
    return ended;
  };
  if (child.exitCode !== null || !(await ready())) {
    await stop({ group: true });
    throw new Error(`${program} does not serve ${site}: ${output}`);
  }
  return { stop, status: () => ended, output: () => output, pid: child.pid };
}
