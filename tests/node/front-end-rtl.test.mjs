// A site written right to left first (fixtures/rtl.yaml: Arabic, then French), in Chromium: each page in
// its own direction, laid out from its own side (the timeline's line and bullets, the date ranges, the
// header), dates as the page's language writes them, no axe-core violation, wide or on a phone, light or
// dark. Writes docs/front-end-rtl.png. Run inside `pg-sandbox run --sql db/schema.sql`, with the service's
// binary as argument (vitae-content is beside it).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { accessibility_problems, content_tool, launch, rendered, scrolls_sideways, top, watch } from './browser.mjs';
import { fixture } from './fixtures/sites.mjs';

const tool = content_tool(process.argv[2]);
let site, browser;
before(async () => {
  site = await rendered(tool, { site: fixture('rtl.yaml') });
  browser = await launch({ locale: 'en-US', viewport: { width: 1280, height: 900 } });
});
after(async () => {
  await browser?.close();
  site?.close();
});

const pages = [
  { path: '/', lang: 'ar', dir: 'rtl' },
  { path: '/ar/', lang: 'ar', dir: 'rtl' },
  { path: '/fr/', lang: 'fr', dir: 'ltr' },
];

// Where the page puts things, measured: for each timeline entry, how far its bullet's centre and its
// heading's start are from the line's side; for each date range, whether the start is drawn on the
// reading direction's first side; the header's name from its start side.
const layout = (page) => page.evaluate(() => {
  const rtl = getComputedStyle(document.documentElement).direction === 'rtl';
  const start_of = (r) => (rtl ? r.right : r.left);
  const out = { entries: [], ranges: [] };
  for (const ol of document.querySelectorAll('.timeline')) {
    const line = ol.getBoundingClientRect();
    const border = rtl ? line.right - 1 : line.left + 1;
    for (const li of ol.children) {
      const box = li.getBoundingClientRect();
      const dot = getComputedStyle(li, '::before');
      const centre = rtl ? box.right - parseFloat(dot.right) - parseFloat(dot.width) / 2
        : box.left + parseFloat(dot.left) + parseFloat(dot.width) / 2;
      const heading = li.querySelector('h3').getBoundingClientRect();
      out.entries.push({
        bullet: Math.round(Math.abs(centre - border)),
        // Inward from the line, in the reading direction.
        heading: Math.round(rtl ? border - heading.right : heading.left - border),
      });
    }
  }
  for (const when of document.querySelectorAll('.timeline .when')) {
    const times = [...when.querySelectorAll('time')].map((t) => t.getBoundingClientRect());
    if (times.length === 2) out.ranges.push(rtl ? times[0].left > times[1].right : times[0].right < times[1].left);
  }
  const header = document.querySelector('.profile .who').getBoundingClientRect();
  const name = document.querySelector('h1 bdi, h1').getBoundingClientRect();
  out.name = Math.round(Math.abs(start_of(name) - start_of(header)));
  out.line_side = getComputedStyle(document.querySelector('.timeline'))[rtl ? 'borderRightWidth' : 'borderLeftWidth'];
  return out;
});

test('each page in its own direction, laid out from its own side', async (t) => {
  for (const p of pages) {
    await t.test(p.path, async () => {
      const page = await browser.context.newPage();
      const problems = watch(page);
      await page.goto(site.url(p.path));
      assert.equal(await page.getAttribute('html', 'lang'), p.lang);
      assert.equal(await page.getAttribute('html', 'dir'), p.dir);
      const got = await layout(page);
      assert.equal(got.line_side, '2px', 'the timeline\'s line is not on the start side');
      assert.ok(got.entries.length >= 3, 'no timeline entries');
      for (const [i, e] of got.entries.entries()) {
        assert.ok(e.bullet <= 2, `entry ${i}: the bullet is ${e.bullet} px off the line`);
        assert.ok(e.heading > 8 && e.heading < 40, `entry ${i}: the heading starts ${e.heading} px from the line`);
      }
      assert.ok(got.ranges.length >= 2 && got.ranges.every(Boolean), `a range's start is not first: ${got.ranges}`);
      assert.ok(got.name <= 1, `the name is ${got.name} px from the header's start`);
      // The Latin names inside keep their order: the skill list reads "C++", not "++C".
      assert.deepEqual(await page.locator('#skills .chip').evaluateAll((cs) => cs.map((c) => c.innerText)),
        ['C++', 'Python', 'PostgreSQL']);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// Each <time> against the browser's own formatting of its datetime, in the page's language: as precise as
// the attribute, and Gregorian. Digits aside: ICU and Chromium's own copy differ on Arabic's default digits
// (٢٠٢١ or 2021), and both are Arabic.
test('dates are written as the page\'s language writes them', async () => {
  const page = await browser.context.newPage();
  for (const p of pages) {
    await page.goto(site.url(p.path));
    const wrong = await page.evaluate(() => {
      const lang = document.documentElement.lang;
      const options = { 4: { year: 'numeric' }, 7: { year: 'numeric', month: 'short' },
        10: { year: 'numeric', month: 'long', day: 'numeric' } };
      return [...document.querySelectorAll('time')].flatMap((t) => {
        const d = t.getAttribute('datetime');
        const [y, m = 1, day = 1] = d.split('-').map(Number);
        const want = new Intl.DateTimeFormat(lang, { ...options[d.length], timeZone: 'UTC' })
          .format(new Date(Date.UTC(y, m - 1, day)));
        const digits = (s) => s.replace(/[\u0660-\u0669]/g, (c) => String(c.charCodeAt(0) - 0x660));
        return digits(t.textContent) === digits(want) ? [] : [`${d}: ${t.textContent}, not ${want}`];
      });
    });
    assert.deepEqual(wrong, [], p.path);
  }
  await page.close();
});

test('a French reader of the Arabic page is offered the French one, left to right', async () => {
  const french = await launch({ locale: 'fr-FR' });
  const page = await french.context.newPage();
  await page.goto(site.url('/'));
  await page.waitForLoadState('load');
  const offer = page.locator('.offer[lang=fr]');
  assert.ok(await offer.isVisible());
  assert.equal(await offer.evaluate((o) => getComputedStyle(o).direction), 'ltr');
  assert.equal(new URL(await offer.locator('a').evaluate((a) => a.href)).pathname, '/fr/');
  await french.close();
});

test('no accessibility violation, wide or on a phone, light or dark; the screenshot', async () => {
  const page = await browser.context.newPage();
  const problems = watch(page);
  await page.goto(site.url('/'));
  await page.screenshot({ path: join(top, 'docs/front-end-rtl.png'), fullPage: true });
  for (const p of pages) {
    await page.goto(site.url(p.path));
    for (const [width, scheme] of [[1280, 'light'], [1280, 'dark'], [375, 'light'], [375, 'dark']]) {
      const label = `${p.path}, ${width} px, ${scheme}`;
      await page.setViewportSize({ width, height: 800 });
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await accessibility_problems(page), [], label);
      assert.equal(await scrolls_sideways(page), false, `${label}: the page is wider than the screen`);
      // Right to left at a phone's width too.
      if (width === 375 && p.dir === 'rtl') assert.deepEqual((await layout(page)).ranges.every(Boolean), true, label);
    }
  }
  assert.deepEqual(problems, []);
  await page.close();
});
