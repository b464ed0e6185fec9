// A real browser calls every route from a page of another origin, with credentials, once as a simple
// request and once with a custom header (which makes the browser send a preflight first), and gets the
// documents. Needs the demo on port 8000 and Debian's chromium.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launch, listen, origin_of } from './browser.mjs';

const service = process.env.VITAE_BASE ?? 'http://127.0.0.1:8000';
const routes = [
  '/get_lang_id/fr', '/info/1', '/education/2', '/experience/1', '/project/2',
  '/categories/1', '/hard_skills', '/tags/4', '/tags', '/getproject_programming/1',
];

// What the page runs: every route twice, and a control call that the browser must refuse because its
// answer allows any origin ("*"), which a credentialed request may not accept.
const page_script = `
async function call(url, init) {
  try {
    const r = await fetch(url, { credentials: 'include', ...init });
    return { status: r.status, body: await r.json() };
  } catch (e) {
    return { error: String(e) };
  }
}
async function run(service, routes, control) {
  const out = { simple: {}, preflighted: {} };
  for (const path of routes) {
    out.simple[path] = await call(service + path);
    out.preflighted[path] = await call(service + path, { headers: { 'x-vitae-test': 'preflight' } });
  }
  out.control = await call(control);
  return out;
}`;

let page_server, control_server, browser, context;
before(async () => {
  page_server = await listen((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(`<!doctype html><title>front end</title><script>${page_script}</script>`);
  });
  control_server = await listen((req, res) => {
    res.writeHead(200, { 'content-type': 'application/json', 'access-control-allow-origin': '*' });
    res.end('{"control":true}');
  });
  browser = await launch();
  context = browser.context;
});

after(async () => {
  await browser?.close();
  page_server?.close();
  control_server?.close();
});

test('a page of another origin gets every document, with credentials, with and without a preflight', async () => {
  const expected = {};
  for (const path of routes) expected[path] = await (await fetch(service + path)).json();

  const page = await context.newPage();
  // The browser's own record of the preflights it sent (an OPTIONS request before each custom-header call).
  const preflights = new Set();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  cdp.on('Network.requestWillBeSent', (e) => {
    if (e.request.method === 'OPTIONS') preflights.add(new URL(e.request.url).pathname);
  });

  await page.goto(origin_of(page_server) + '/');
  const got = await page.evaluate(
    ([service, routes, control]) => run(service, routes, control),
    [service, routes, origin_of(control_server) + '/data'],
  );

  for (const path of routes) {
    for (const kind of ['simple', 'preflighted']) {
      assert.deepEqual(got[kind][path], { status: 200, body: expected[path] }, `${kind} ${path}`);
    }
  }
  assert.match(got.control.error ?? '', /TypeError/, 'the browser let a credentialed call accept "*"');
  assert.deepEqual([...preflights].sort(), [...routes].sort());
});
