// The rendered page through the HTTPS proxy of docs/tls-proxy.md (started by tests/scripts/tls-proxy-test):
// each language's page and its stylesheet, script and icon over HTTP/2 with TLS from the proxy's own origin,
// showing what the API behind the same proxy holds, with no console error, no failed request and no mixed
// content.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launch, watch } from './browser.mjs';

const proxy = process.env.VITAE_PROXY ?? 'https://127.0.0.1:8443';

let browser;
before(async () => {
  // The proxy's certificate is a throwaway, self-signed one.
  browser = await launch({ locale: 'fr-FR', ignoreHTTPSErrors: true });
});
after(async () => browser?.close());

test('the pages load through the proxy, every file from its own origin, all over HTTP/2', async () => {
  const info = async (lang) => {
    const { id } = await (await fetch(`${proxy}/api/get_lang_id/${lang}`)).json();
    return (await (await fetch(`${proxy}/api/info/${id}`)).json())[0];
  };
  process.env.NODE_TLS_REJECT_UNAUTHORIZED = '0';
  const want = { '/': await info('en'), '/fr/': await info('fr') };
  delete process.env.NODE_TLS_REJECT_UNAUTHORIZED;
  for (const [path, profile] of Object.entries(want)) {
    const page = await browser.context.newPage();
    const problems = watch(page);
    // What the browser itself says of each answer: the protocol it came over and where it came from.
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Network.enable');
    const answers = [];
    cdp.on('Network.responseReceived', ({ response }) => answers.push(response));
    await page.goto(proxy + path);
    await page.waitForLoadState('load');
    assert.equal(await page.locator('h1').textContent(), profile.full_name, path);
    assert.equal(await page.locator('.profile .title').textContent(), profile.title, path);
    // A French reader of the English page is offered the French one, by the page's own script.
    assert.equal(await page.locator('.offer').isVisible(), path === '/', path);
    assert.deepEqual(problems, [], path);
    // (The icon is fetched when the browser gets round to it, if at all: tls-proxy-test asks for it.)
    const files = answers.map((r) => new URL(r.url).pathname.split('/').pop()).sort();
    assert.deepEqual(files.filter((f) => f !== 'icon.svg'), ['', 'offer.js', 'style.css'], path);
    for (const r of answers) {
      assert.equal(new URL(r.url).origin, proxy, `${r.url}: not the page's origin`);
      assert.equal(r.protocol, 'h2', `${r.url}: over ${r.protocol}`);
      assert.equal(r.status, 200, r.url);
    }
    await page.close();
  }
});
