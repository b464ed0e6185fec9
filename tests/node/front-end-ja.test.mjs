// A site written in Japanese first, then English, with a profile photo and forty projects
// (fixtures/ja-en.yaml and sites.mjs), in Chromium: the photo from the --files place, named by the person;
// the page's own words and dates in Japanese; forty projects newest first; Tab stops that stay a reader's
// way through them; no axe-core violation. Run inside `pg-sandbox run --sql db/schema.sql`, with the
// service's binary as argument (vitae-content is beside it).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  accessibility_problems, content_tool, launch, origin_of, rendered, scrolls_sideways, serve_dir, tab_stops, watch,
} from './browser.mjs';
import { files_dir, forty_projects, ja_site } from './fixtures/sites.mjs';

const tool = content_tool(process.argv[2]);
let site, files, browser, scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vitae-ja-'));
  files = await serve_dir(files_dir);
  site = await rendered(tool, { site: ja_site(scratch), files: `${origin_of(files)}/` });
  browser = await launch({ locale: 'ja-JP', viewport: { width: 1280, height: 900 } });
});
after(async () => {
  await browser?.close();
  site?.close();
  files?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const texts = (page, selector) => page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.textContent));

test('the Japanese page: its words, its dates, the photo, forty projects newest first', async () => {
  const page = await browser.context.newPage();
  const problems = watch(page);
  await page.goto(site.url('/'));
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');
  assert.deepEqual(await texts(page, 'h2'), ['自己紹介', '職歴', '学歴', 'プロジェクト', 'スキル', '言語']);
  // The photo, loaded from the files' place (which the page's policy lets in), named by the person.
  const photo = await page.locator('img.portrait').evaluate(async (img) => {
    await img.decode();
    return { alt: img.alt, width: img.naturalWidth, src: img.src };
  });
  assert.deepEqual(photo, { alt: '山田 花子', width: 96, src: `${origin_of(files)}/profile/portrait.png` });
  assert.deepEqual(await texts(page, '#experience .when'), ['2015年4月～2020年9月', '2020年10月～現在']);
  assert.deepEqual(await texts(page, '.contact li:last-child'), ['1992年11月3日生まれ']);

  const projects = await page.locator('.project').evaluateAll((cards) => cards.map((c) => ({
    title: c.querySelector('h3').textContent, date: c.querySelector('time').getAttribute('datetime'),
  })));
  assert.equal(projects.length, forty_projects);
  assert.equal(projects[0].title, '潮見表');
  const dates = projects.map((p) => p.date);
  assert.deepEqual(dates, [...dates].sort().reverse(), 'the projects are not newest first');
  // Each skill lists the projects it is used in: Go in the first and every third from the third.
  assert.equal((await texts(page, '#skills li:has(.skill-1) .used bdi')).length, 1 + 13);
  assert.equal(await scrolls_sideways(page), false);
  assert.deepEqual(problems, []);
  await page.close();
});

test('Tab goes through the links once each, in reading order, each focus shown', async () => {
  const page = await browser.context.newPage();
  await page.goto(site.url('/en/'));
  const stops = await tab_stops(page);
  // The skip link, the offer of the Japanese page (the reader prefers Japanese), e-mail and phone, the two
  // languages, then each project's source and every third's website.
  const project_links = forty_projects + Math.floor(forty_projects / 3) + 1;
  assert.equal(stops.length, 1 + 1 + 2 + 2 + project_links, stops.map((s) => s.text).join(' | '));
  assert.deepEqual(stops.filter((s) => s.tag !== 'a').map((s) => s.key), [], 'a Tab stop that is no link');
  assert.equal(new Set(stops.map((s) => s.key)).size, stops.length, 'a link reached twice');
  assert.deepEqual(stops.filter((s) => !s.visible_focus).map((s) => s.text), [], 'a focus not shown');
  const order = await page.locator('a[href]').evaluateAll((as) => as.filter((a) => a.checkVisibility() ||
    a.classList.contains('skip')).map((a) => a.outerHTML));
  assert.deepEqual(stops.map((s) => s.key), order, 'Tab does not follow the reading order');
  // The skip link passes the header's six: the first Tab in the résumé reaches the first project.
  await page.reload();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('article')?.id), 'project-1');
  await page.close();
});

test('no accessibility violation in either language, light or dark, wide or on a phone', async () => {
  const page = await browser.context.newPage();
  const problems = watch(page);
  for (const path of ['/', '/en/']) {
    await page.goto(site.url(path));
    for (const [width, scheme] of [[1280, 'light'], [1280, 'dark'], [375, 'light']]) {
      await page.setViewportSize({ width, height: 800 });
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await accessibility_problems(page), [], `${path}, ${width} px, ${scheme}`);
      assert.equal(await scrolls_sideways(page), false, `${path}, ${width} px`);
    }
  }
  assert.deepEqual(problems, []);
  await page.close();
});
