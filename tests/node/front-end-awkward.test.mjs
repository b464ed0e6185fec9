// The page rendered from awkward content (fixtures/awkward.sql, loaded straight into the tables, past the
// site file's checks), in Chromium: markup, ampersands and script addresses in texts shown as text, nulls
// leaving nothing empty, a language without texts given no page. Run inside `pg-sandbox run --sql
// db/schema.sql --sql fixtures/awkward.sql`, with the service's binary as argument (vitae-content is
// beside it).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { content_tool, launch, rendered, watch } from './browser.mjs';

const tool = content_tool(process.argv[2]);
const files = 'https://files.example.org/site/';
let browser, site, with_files;
before(async () => {
  browser = await launch({ locale: 'en-US' });
  site = await rendered(tool);
  with_files = await rendered(tool, { files });
});
after(async () => {
  await browser?.close();
  site?.close();
  with_files?.close();
});

// What any page of the résumé must never show, whatever the content.
const unsound = (page) => page.evaluate(() => {
  const found = [];
  if (window.injected !== undefined) found.push(`a database text ran as script (${window.injected})`);
  for (const e of document.body.querySelectorAll('script, img, b, i, iframe')) {
    found.push(`markup from the database: ${e.outerHTML}`);
  }
  for (const e of document.querySelector('main').querySelectorAll('*')) {
    if (!e.textContent.trim()) found.push(`an empty box: ${e.outerHTML}`);
  }
  for (const a of document.querySelectorAll('a[href]')) {
    if (!/^(https?|mailto|tel):$/.test(new URL(a.href).protocol) && a.getAttribute('href') !== '#main') {
      found.push(`a link to ${a.href}`);
    }
  }
  for (const m of document.body.innerText.matchAll(/.{0,30}\b(null|undefined|NaN|Invalid Date)\b.{0,30}/g)) {
    found.push(`the page reads ${JSON.stringify(m[0])}`);
  }
  return found;
});

const text = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent));

test('texts with markup, ampersands and nulls are shown as text, and leave nothing empty', async () => {
  for (const path of ['/', '/en/']) {
    const page = await browser.context.newPage();
    const problems = watch(page);
    await page.goto(site.url(path));
    assert.deepEqual(await unsound(page), [], path);

    assert.deepEqual(await text(page, 'h1'), ['Ada <script>window.injected = 1</script> & Co']);
    assert.deepEqual(await text(page, '.profile .title'), ['Tom & Jerry <img src=x onerror="window.injected = 2">']);
    assert.deepEqual(await text(page, '.description'), ['<i>R&amp;D</i> lead']);
    assert.equal(await page.title(), 'Ada <script>window.injected = 1</script> & Co — Tom & Jerry <img src=x onerror="window.injected = 2">');
    // The PDF's address is a script's, so no link; one language written, so no switcher and no offer.
    assert.deepEqual(await text(page, '.contact a'), []);
    assert.equal(await page.locator('nav, .offer, script[src]').count(), 0);
    // The language without texts is only listed, with no flag for its markup.
    assert.deepEqual(await text(page, '.spoken li'), ['🇬🇧EnglishC2', 'Nothing yetA1']);
    // A school without texts, and an ongoing entry with neither a school nor a speciality.
    assert.deepEqual(await text(page, '#education li h3'), ['School <script>window.injected = 4</script>']);
    assert.deepEqual(await text(page, '#education li.ongoing .when'), ['Sep 2020\u2009–\u2009Present']);
    assert.deepEqual(await text(page, '#experience li.ongoing h3'), ['Dev & Ops']);
    assert.deepEqual(await text(page, '#experience li.ongoing .detail :is(p, li)'),
      ['<b>Kept</b> it up', '<script>window.injected = 7</script>', 'a &amp; b']);

    // Links: a script address and a relative one with nowhere to resolve it give none.
    assert.deepEqual(await page.locator('#project-1 .links a').evaluateAll((as) => as.map((a) => a.href)),
      ['https://app.example.org/?a=1&b=2']);
    assert.deepEqual(await text(page, '#project-1 h3'), ['<i>Parser</i> & friends']);
    assert.deepEqual(await text(page, '#project-1 .tags li'), ['C & C++', 'Make']);
    // A project without a title in any field is named by its number.
    assert.deepEqual(await text(page, '#project-2 h3'), ['#2']);

    // Skills: the category's name as text, a hidden skill left out, the colour that is not one not applied.
    assert.deepEqual(await text(page, '.category h3'), ['Tools & <b>things</b>']);
    const skills = await page.locator('.category li').evaluateAll((lis) => lis.map((li) => ({
      skill: li.querySelector('.chip').textContent,
      colour: getComputedStyle(li.querySelector('.chip')).getPropertyValue('--skill').trim(),
      used_in: [...li.querySelectorAll('.used bdi')].map((b) => b.textContent),
    })));
    const used_in = ['<i>Parser</i> & friends'];
    assert.deepEqual(skills, [
      { skill: 'C & C++', colour: '', used_in },
      { skill: 'Make', colour: '#123456', used_in },
    ]);
    assert.deepEqual(problems, [], path);
    await page.close();
  }
  assert.ok(!readFileSync(join(site.dir, 'style.css'), 'utf8').includes('tracker.example.org'),
    'the colour that is not one reached the stylesheet');
});

test('the language without texts gets no page, and the sitemap names only the pages there are', async () => {
  assert.equal(existsSync(join(site.dir, 'zz')), false);
  assert.equal((await fetch(site.url('/zz/'))).status, 404);
  const sitemap = await (await fetch(site.url('/sitemap.xml'))).text();
  assert.deepEqual([...sitemap.matchAll(/<loc>([^<]*)<\/loc>/g)].map((m) => m[1]), [site.url('/')]);
  assert.deepEqual([...sitemap.matchAll(/hreflang="([^"]*)"/g)].map((m) => m[1]), ['en', 'x-default']);
  assert.equal(await (await fetch(site.url('/robots.txt'))).text(),
    `User-agent: *\nAllow: /\n\nSitemap: ${site.url('/sitemap.xml')}\n`);
});

test('relative addresses are links once render is told where the files live', async () => {
  const page = await browser.context.newPage();
  await page.goto(with_files.url('/'));
  assert.deepEqual(await page.locator('#project-1 .links a').evaluateAll((as) => as.map((a) => a.href)),
    ['https://app.example.org/?a=1&b=2', `${files}reports/r.pdf`]);
  assert.deepEqual(await unsound(page), []);
  await page.close();
});
