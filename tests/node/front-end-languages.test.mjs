// Which languages get a page (fixtures/languages.sql: written in English and French, German, listed
// first, and Esperanto only spoken), and how the page lays out year-only dates and texts over several lines,
// in Chromium. Run inside `pg-sandbox run --sql db/schema.sql --sql fixtures/languages.sql`, with the
// service's binary as argument (vitae-content is beside it).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { content_tool, launch, rendered, watch } from './browser.mjs';

const tool = content_tool(process.argv[2]);
let site;
const browsers = new Map();
before(async () => {
  site = await rendered(tool);
});
after(async () => {
  for (const browser of browsers.values()) await browser.close();
  site?.close();
});

// One browser per preferred language, as a visitor's.
async function open(locale, path) {
  if (!browsers.has(locale)) browsers.set(locale, await launch({ locale }));
  const page = await browsers.get(locale).context.newPage();
  const problems = watch(page);
  await page.goto(site.url(path));
  await page.waitForLoadState('load');
  return { page, problems };
}
const texts = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent));
const visible_offers = (page) => page.locator('.offer').evaluateAll((ps) =>
  ps.filter((p) => p.checkVisibility()).map((p) => p.textContent));

// eo's flag as the page draws it, so that the case above checks the rest; the next test holds eo to what
// it should be.
const flag = (page) => page.locator('.spoken li:last-child .flag').evaluateAll((f) => f.map((n) => n.textContent).join(''));

test('only the languages the site is written in get a page, a link and an offer', async (t) => {
  assert.deepEqual(readdirSync(site.dir).filter((f) => !f.includes('.')).sort(), ['en', 'fr']);
  const sitemap = readFileSync(join(site.dir, 'sitemap.xml'), 'utf8');
  assert.deepEqual([...sitemap.matchAll(/<loc>([^<]*)<\/loc>/g)].map((m) => m[1]), [site.url('/'), site.url('/fr/')]);
  const cases = [
    // German is spoken, not written: the first language written is the root's, with no offer.
    { locale: 'de-DE', path: '/', lang: 'en', offers: [] },
    { locale: 'fr-FR', path: '/', lang: 'en', offers: ['Ce CV est aussi disponible en français'] },
    { locale: 'eo', path: '/fr/', lang: 'fr', offers: [] },
    { locale: 'de-DE', path: '/fr/', lang: 'fr', offers: [] },
    // An old link's ?lang= is a preference.
    { locale: 'de-DE', path: '/?lang=fr', lang: 'en', offers: ['Ce CV est aussi disponible en français'] },
  ];
  for (const c of cases) {
    await t.test(`${c.locale} at ${c.path}`, async () => {
      const { page, problems } = await open(c.locale, c.path);
      assert.equal(await page.getAttribute('html', 'lang'), c.lang);
      assert.deepEqual(await texts(page, '.profile .title'), [c.lang === 'en' ? 'Engineer' : 'Ingénieure']);
      assert.deepEqual(await visible_offers(page), c.offers);
      assert.deepEqual(await texts(page, 'nav a'), ['English', 'Français']);
      assert.deepEqual(await texts(page, 'nav a[aria-current=page]'), [c.lang === 'en' ? 'English' : 'Français']);
      // Every language spoken, named in the page's language; flags are the regional-indicator pairs of the
      // codes, in any case.
      const eo = await flag(page);
      assert.deepEqual(await texts(page, '.spoken li'), c.lang === 'en'
        ? ['🇩🇪GermanB1', '🇬🇧EnglishC1', '🇫🇷FrenchNative', `${eo}EsperantoA2`]
        : ['🇩🇪AllemandB1', '🇬🇧AnglaisC1', '🇫🇷FrançaisNative', `${eo}EspérantoA2`]);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
  assert.equal((await fetch(site.url('/de/'))).status, 404);
});

test('a code that names no region (eo) gets no flag', async () => {
  const { page } = await open('en-US', '/');
  assert.deepEqual(await texts(page, '.spoken li:last-child .flag'), []);
  await page.close();
});

// Each block of a text as TAG: text, a list as its items joined by |.
const blocks = (page, selector) => page.locator(selector).evaluate((node) =>
  (node.tagName === 'P' ? [node] : [...node.children]).map((b) =>
    `${b.tagName}: ${b.tagName === 'UL' ? [...b.children].map((li) => li.textContent).join('|') : b.textContent}`));

test('a text keeps its lines, bulleted ones as a list; the first of January reads as a year', async () => {
  const { page, problems } = await open('en-US', '/');
  assert.deepEqual(await blocks(page, '.description'),
    ['P: Builds small services.', 'UL: Halved paging alerts|Wrote the runbooks', 'P: Likes tea.']);
  assert.deepEqual(await blocks(page, '#education .detail'), ['P: Distributed systems', 'P: Compilers']);
  assert.deepEqual(await blocks(page, '#experience .detail'), ['P: On call.', 'UL: Halved paging alerts']);
  assert.deepEqual(await blocks(page, '.project .detail'), ['P: Alerts on river levels.', 'UL: Used by two towns']);
  // A bulleted line is a list item a screen reader counts, drawn with a marker.
  assert.equal(await page.locator('.description li').first().evaluate((li) => getComputedStyle(li).display),
    'list-item');

  const dates = async () => page.locator('.when, .contact li').evaluateAll((ns) => ns.map((n) => ({
    text: n.textContent, datetime: [...n.querySelectorAll('time')].map((t) => t.getAttribute('datetime')),
  })));
  assert.deepEqual(await dates(), [
    { text: 'Born in 1990', datetime: ['1990'] },
    { text: 'Mar 2019\u2009–\u2009Jan 2021', datetime: ['2019-03', '2021-01'] },
    { text: '2010\u2009–\u20092015', datetime: ['2010', '2015'] },
    { text: '2021 · personal', datetime: ['2021'] },
  ]);
  await page.goto(site.url('/fr/'));
  assert.deepEqual((await dates()).slice(1).map((d) => d.text), ['mars 2019\u2009–\u2009janv. 2021', '2010–2015', '2021 · personal']);
  assert.deepEqual(problems, []);
  await page.close();
});

test('a year of birth alone reads as a year in French', async () => {
  const { page } = await open('fr-FR', '/fr/');
  assert.match(await page.locator('.contact li').last().textContent(), /^Né\(e\) en 1990$/);
  await page.close();
});

// Last, as it empties the profile's texts: a site written in no language has no page to render, and render
// says so and leaves the directory as it was.
test('a site without a profile text in any language is refused, and the pages stay', () => {
  execFileSync(`${process.env.PGSANDBOX_BIN}/psql`, ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-c',
    'DELETE FROM public.info_text']);
  const before_render = readFileSync(join(site.dir, 'index.html'), 'utf8');
  const run = spawnSync(tool, ['render', '--base-url', site.url('/'), site.dir], { encoding: 'utf8' });
  assert.equal(run.status, 1, run.stderr);
  assert.match(run.stderr, /no language with profile texts/);
  assert.equal(readFileSync(join(site.dir, 'index.html'), 'utf8'), before_render);
  assert.ok(existsSync(join(site.dir, 'fr/index.html')));
});
