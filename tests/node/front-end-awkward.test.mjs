// The reference front end (web/) over awkward content (fixtures/awkward.sql) and over an API that fails, in
// Chromium. Run inside `pg-sandbox run --sql db/schema.sql --sql fixtures/awkward.sql`, with the service's
// binary as argument: it serves port 8000 from that cluster for the life of the test.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launch, listen, origin_of, serve_web, start_service, watch } from './browser.mjs';

let stop_service, browser, web;
before(async () => {
  stop_service = await start_service(process.argv[2]);
  browser = await launch({ locale: 'en-US' });
  web = await serve_web();
});
after(async () => {
  await browser?.close();
  web?.close();
  stop_service?.();
});

// What any page of the résumé must never show, whatever the content.
const unsound = (page) => page.evaluate(() => {
  const main = document.querySelector('main');
  const found = [];
  if (window.injected !== undefined) found.push(`a database text ran as script (${window.injected})`);
  for (const e of main.querySelectorAll('script, img, b, i, iframe')) found.push(`markup from the database: ${e.outerHTML}`);
  for (const e of main.querySelectorAll('*')) {
    if (!e.textContent.trim()) found.push(`an empty box: ${e.outerHTML}`);
  }
  for (const a of document.querySelectorAll('a[href]')) {
    if (!/^(https?|mailto|tel):$/.test(new URL(a.href).protocol)) found.push(`a link to ${a.href}`);
  }
  for (const m of main.innerText.matchAll(/.{0,30}\b(null|undefined|NaN|Invalid Date)\b.{0,30}/g)) {
    found.push(`the page reads ${JSON.stringify(m[0])}`);
  }
  return found;
});

const settled = (page) => page.waitForFunction(() => document.querySelector('main:not([aria-busy]) h1'));
const text = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent));

test('texts with markup, ampersands and nulls are shown as text, and leave nothing empty', async () => {
  const page = await browser.context.newPage();
  const problems = watch(page);
  await page.goto(origin_of(web) + '/');
  await settled(page);
  assert.deepEqual(await unsound(page), []);

  assert.deepEqual(await text(page, 'h1'), ['Ada <script>window.injected = 1</script> & Co']);
  assert.deepEqual(await text(page, '.profile .title'), ['Tom & Jerry <img src=x onerror="window.injected = 2">']);
  assert.deepEqual(await text(page, '.description'), ['<i>R&amp;D</i> lead']);
  // The language without texts is only listed, with no flag for its markup: no switcher for one language.
  assert.equal(await page.locator('nav').count(), 0);
  assert.deepEqual(await text(page, '.spoken li'), ['🇬🇧English & <b>more</b>C2', 'Nothing yetA1']);
  // A school without texts, and an ongoing entry without a name.
  assert.deepEqual(await text(page, '#education ~ ol > li h3'), ['School <script>window.injected = 4</script>']);
  assert.equal(await page.locator('#education ~ ol > li.ongoing').count(), 1);
  assert.deepEqual(await text(page, '#experience ~ ol > li.ongoing h3'), ['Dev & Ops']);
  assert.deepEqual(await text(page, '#experience ~ ol > li.ongoing :is(p, .items li):not(.when, .place)'),
    ['<b>Kept</b> it up', '<script>window.injected = 7</script>', 'a &amp; b']);

  // Links: a script address and a relative one with nowhere to resolve it give none.
  assert.deepEqual(await page.locator('#project-1 .links a').evaluateAll((as) => as.map((a) => a.href)),
    ['https://app.example.org/?a=1&b=2']);
  assert.deepEqual(await text(page, '#project-1 h3'), ['<i>Parser</i> & friends']);
  assert.deepEqual(await text(page, '#project-1 .tags li'), ['C & C++', 'Make']);

  // Skills: the category's name as text, a hidden skill left out, the colour that is not one not applied,
  // and the projects of skill 4 found past skill 3, which the page cannot see.
  assert.deepEqual(await text(page, '.category h3'), ['Tools & <b>things</b>']);
  const skills = await page.locator('.category li').evaluateAll((lis) => lis.map((li) => ({
    skill: li.querySelector('.chip').textContent,
    colour: li.querySelector('.chip').style.getPropertyValue('--skill'),
    used_in: [...li.querySelectorAll('.used a')].map((a) => [a.textContent, a.getAttribute('href')]),
  })));
  const used_in = [['<i>Parser</i> & friends', '#project-1']];
  assert.deepEqual(skills, [
    { skill: 'C & C++', colour: '', used_in },
    { skill: 'Make', colour: '#123456', used_in },
  ]);

  // Asked for by its URL name, the language without texts gives the page in English and says so.
  await page.goto(origin_of(web) + '/?lang=zz');
  await settled(page);
  assert.deepEqual(await unsound(page), []);
  assert.deepEqual(await text(page, '.note'),
    ['This résumé is not available in Nothing yet; shown in English & <b>more</b>.']);
  assert.deepEqual(await text(page, '.profile .title'), ['Tom & Jerry <img src=x onerror="window.injected = 2">']);
  assert.equal(new URL(page.url()).searchParams.get('lang'), 'en');
  assert.deepEqual(problems, []);
  await page.close();
});

test('relative addresses are links once the page says where the files live', async () => {
  const files = 'https://files.example.org/site/';
  const page_server = await serve_web({ files });
  const page = await browser.context.newPage();
  await page.goto(origin_of(page_server) + '/');
  await settled(page);
  assert.deepEqual(await page.locator('#project-1 .links a').evaluateAll((as) => as.map((a) => a.href)),
    ['https://app.example.org/?a=1&b=2', `${files}reports/r.pdf`]);
  assert.deepEqual(await unsound(page), []);
  await page.close();
  page_server.close();
});

test('an API that fails gives a readable message and a way to try again', async (t) => {
  let calls = 0;
  const failing = await listen((req, res) => {
    calls++;
    res.writeHead(503, { 'access-control-allow-origin': '*' }).end();
  });
  // A port that refuses connections: one that was just open.
  const closed = await listen(() => {});
  const closed_api = origin_of(closed);
  await new Promise((done) => closed.close(done));
  const cases = [
    { name: 'answers 503', api: origin_of(failing), message: /answered 503/ },
    { name: 'cannot be reached', api: closed_api, message: new RegExp(`${closed_api} could not be reached`) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page_server = await serve_web({ api: c.api });
      const page = await browser.context.newPage();
      const exceptions = [];
      page.on('pageerror', (e) => exceptions.push(e.message));
      await page.goto(origin_of(page_server) + '/');
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.match(await alert.textContent(), c.message);
      assert.deepEqual(await text(page, 'h1'), ['The résumé could not be loaded']);

      const before_retry = calls;
      await page.getByRole('button', { name: 'Try again' }).click();
      await page.waitForFunction(() => document.querySelector('main:not([aria-busy]) [role=alert]'));
      if (c.api === origin_of(failing)) assert.ok(calls > before_retry, 'trying again asked nothing');
      assert.match(await page.getByRole('alert').textContent(), c.message);
      assert.deepEqual(exceptions, []);
      await page.close();
      page_server.close();
    });
  }
  failing.close();
});
