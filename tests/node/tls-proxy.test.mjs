// The front end through the HTTPS proxy of docs/tls-proxy.md (started by tests/scripts/tls-proxy-test):
// the page and every API request over HTTP/2 with TLS, the API on the page's own origin under /api/, every
// section filled, and no console error, no failed request, no mixed content.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launch, watch } from './browser.mjs';

const proxy = process.env.VITAE_PROXY ?? 'https://127.0.0.1:8443';
const service = process.env.VITAE_BASE ?? 'http://127.0.0.1:8000';

let browser;
before(async () => {
  // The proxy's certificate is a throwaway, self-signed one.
  browser = await launch({ locale: 'en-US', ignoreHTTPSErrors: true });
});
after(async () => browser?.close());

test('the page loads through the proxy, asks the API on its own origin, all over HTTP/2', async () => {
  const info = (await (await fetch(`${service}/info/1`)).json())[0];
  const page = await browser.context.newPage();
  const problems = watch(page);
  // What the browser itself says of each answer: the protocol it came over and where it came from.
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('Network.enable');
  const answers = [];
  cdp.on('Network.responseReceived', ({ response }) => answers.push(response));

  await page.goto(`${proxy}/`);
  await page.waitForFunction((n) => document.querySelector('main:not([aria-busy]) h1')?.textContent === n,
    info.full_name);
  await page.waitForFunction(() => document.querySelector('main:not([aria-busy]) .project'));
  assert.deepEqual(problems, []);

  const api = answers.filter((r) => new URL(r.url).pathname.startsWith('/api/'));
  assert.ok(api.length >= 5, `only ${api.length} API requests: ${answers.map((r) => r.url).join(' ')}`);
  for (const r of answers) {
    assert.equal(new URL(r.url).origin, proxy, `${r.url}: not the page's origin`);
    assert.equal(r.protocol, 'h2', `${r.url}: over ${r.protocol}`);
    assert.equal(r.status, 200, r.url);
  }
  await page.close();
});
