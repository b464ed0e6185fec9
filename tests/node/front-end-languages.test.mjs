// Which languages the reference front end offers (fixtures/languages.sql: written in English and French,
// German and Esperanto only spoken), and how it lays out year-only dates and descriptions over several
// lines, in Chromium. Run inside `pg-sandbox run --sql db/schema.sql --sql fixtures/languages.sql`, with the
// service's binary as argument.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { accessibility_problems, launch, origin_of, serve_web, start_service, watch } from './browser.mjs';

let stop_service, web;
const browsers = new Map();
before(async () => {
  stop_service = await start_service(process.argv[2]);
  web = await serve_web();
});
after(async () => {
  for (const browser of browsers.values()) await browser.close();
  web?.close();
  stop_service?.();
});

// One browser per preferred language, as a visitor's.
async function open(locale, path) {
  if (!browsers.has(locale)) browsers.set(locale, await launch({ locale }));
  const page = await browsers.get(locale).context.newPage();
  const problems = watch(page);
  page.on('request', (r) => {
    const { hostname } = new URL(r.url());
    if (hostname !== '127.0.0.1' && hostname !== 'localhost') problems.push(`a request to ${r.url()}`);
  });
  await page.goto(origin_of(web) + path);
  await page.waitForFunction(() => document.querySelector('main:not([aria-busy]) h1'));
  return { page, problems };
}
const texts = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent));

const note_de = 'This résumé is not available in Deutsch; shown in English.';
const note_eo = 'Ce CV n’existe pas en Esperanto ; il est affiché en Français.';
const cases = [
  { name: 'a German reader gets the first language written, not a hollow German page', locale: 'de-DE', path: '/',
    shown: 'en', note: null },
  { name: 'a French reader gets French', locale: 'fr-FR', path: '/', shown: 'fr', note: null },
  { name: '?lang= of a spoken-only language: English, with a note', locale: 'en-US', path: '/?lang=de',
    shown: 'en', note: note_de },
  { name: '?lang= of a spoken-only language: the preferred written one, with a note in its words',
    locale: 'fr-FR', path: '/?lang=eo', shown: 'fr', note: note_eo },
  { name: '?lang= of a written language wins over the preference', locale: 'de-DE', path: '/?lang=fr',
    shown: 'fr', note: null },
];

test('the switcher and the pick offer only the languages the site is written in', async (t) => {
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, problems } = await open(c.locale, c.path);
      assert.equal(await page.getAttribute('html', 'lang'), c.shown);
      assert.equal(new URL(page.url()).searchParams.get('lang'), c.shown);
      assert.deepEqual(await texts(page, '.profile .title'), [c.shown === 'en' ? 'Engineer' : 'Ingénieure']);
      assert.deepEqual(await texts(page, '.note'), c.note ? [c.note] : []);
      // Flags are the regional-indicator pairs of the codes (any case); eo names no region, so it has none.
      assert.deepEqual(await texts(page, 'nav a'), ['🇬🇧English', '🇫🇷Français']);
      assert.deepEqual(await texts(page, 'nav a[aria-current=true]'), [c.shown === 'en' ? '🇬🇧English' : '🇫🇷Français']);
      assert.deepEqual(await texts(page, '.spoken li'),
        ['🇩🇪DeutschB1', '🇬🇧EnglishC1', '🇫🇷FrançaisNative', 'EsperantoA2']);
      if (c.note) {
        assert.deepEqual(await accessibility_problems(page), []);
        // Moving on by the switcher, the note has done its work.
        const other = c.shown === 'en' ? 'Français' : 'English';
        await page.getByRole('navigation').getByRole('link', { name: other, exact: true }).click();
        await page.waitForFunction((tag) => document.documentElement.lang === tag &&
          !document.querySelector('main[aria-busy]'), c.shown === 'en' ? 'fr' : 'en');
        assert.equal(await page.locator('.note').count(), 0);
      }
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

// Each block of a text as TAG: text, a list as its items joined by |.
const blocks = (page, selector) => page.locator(selector).evaluate((node) =>
  (node.tagName === 'P' ? [node] : [...node.children]).map((b) =>
    `${b.tagName}: ${b.tagName === 'UL' ? [...b.children].map((li) => li.textContent).join('|') : b.textContent}`));

test('a description keeps its lines, bulleted ones as a list; the first of January reads as a year', async () => {
  const { page, problems } = await open('en-US', '/?lang=en');
  assert.deepEqual(await blocks(page, '.description'),
    ['P: Builds small services.', 'UL: Halved paging alerts|Wrote the runbooks', 'P: Likes tea.']);
  assert.deepEqual(await blocks(page, '#education ~ ol > li > :last-child'), ['P: Distributed systems', 'P: Compilers']);
  assert.deepEqual(await blocks(page, '#experience ~ ol > li > :last-child'), ['P: On call.', 'UL: Halved paging alerts']);
  assert.deepEqual(await blocks(page, '.project > :is(p, div):not(.when, .lead)'),
    ['P: Alerts on river levels.', 'UL: Used by two towns']);

  assert.deepEqual(await texts(page, '.when'), ['Mar 2019 – 2021', '2010 – 2015', '2021 · personal']);
  assert.deepEqual(await texts(page, '.contact li'), ['Born 1990']);
  await page.goto(origin_of(web) + '/?lang=fr');
  await page.waitForFunction(() => document.documentElement.lang === 'fr' && !document.querySelector('main[aria-busy]'));
  assert.deepEqual(await texts(page, '.when'), ['mars 2019 – 2021', '2010 – 2015', '2021 · personal']);
  assert.deepEqual(problems, []);
  await page.close();
});

// Last, as it empties the profile's texts: with no language written, every one is offered and picked from as
// before, rather than an error.
test('a site without a profile text in any language offers them all', async () => {
  execFileSync(`${process.env.PGSANDBOX_BIN}/psql`, ['-X', '-q', '-v', 'ON_ERROR_STOP=1', '-c',
    'DELETE FROM public.info_text']);
  const { page, problems } = await open('fr-FR', '/');
  assert.deepEqual(await texts(page, 'nav a'), ['🇩🇪Deutsch', '🇬🇧English', '🇫🇷Français', 'Esperanto']);
  assert.equal(await page.getAttribute('html', 'lang'), 'fr');
  assert.deepEqual(await texts(page, 'h1'), ['Ada Example']);
  assert.equal(await page.locator('.note, [role=alert]').count(), 0);
  assert.deepEqual(problems, []);
  await page.close();
});
