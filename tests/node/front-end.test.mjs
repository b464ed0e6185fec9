// The demo's page as `vitae-content publish --render` writes it, in Chromium: every page shows what the
// service's API reads from the same database, with JavaScript off; the offer of another language; the
// keyboard's way in; no axe-core violation of any impact, wide or on a phone, light or dark; no console
// error, no failed request, no request off this machine. Writes the README's screenshot
// (docs/front-end.png). Run inside `pg-sandbox run --sql db/schema.sql`, with the service's binary as
// argument: it serves port 8000 from that cluster for the life of the test.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  accessibility_problems, content_tool, launch, rendered, scrolls_sideways, service_origin, start_service,
  tab_stops, top, watch,
} from './browser.mjs';

const binary = process.argv[2];
const screenshot = join(top, 'docs/front-end.png');

let site, stop_service;
const browsers = new Map();
// One browser per kind of visitor: a preferred language, with or without JavaScript.
async function browser(locale = 'en-US', javaScriptEnabled = true) {
  const key = `${locale} ${javaScriptEnabled}`;
  if (!browsers.has(key)) {
    browsers.set(key, await launch({ locale, javaScriptEnabled, viewport: { width: 1280, height: 960 } }));
  }
  return browsers.get(key).context;
}
before(async () => {
  // As make demo renders it: no --files, so no picture.
  site = await rendered(content_tool(binary), { site: join(top, 'content/demo.yaml') });
  stop_service = await start_service(binary);
});
after(async () => {
  for (const b of browsers.values()) await b.close();
  site?.close();
  stop_service?.();
});

const json = async (path) => {
  const answer = await fetch(service_origin + path);
  assert.equal(answer.status, 200, path);
  return answer.json();
};

// What the page must show for a language id, straight from the API.
async function live(id) {
  const [info, education, experience, projects, categories, used_by, catalogue] = await Promise.all(
    [`/info/${id}`, `/education/${id}`, `/experience/${id}`, `/project/${id}`, `/categories/${id}`,
      `/getproject_programming/${id}`, '/hard_skills'].map(json));
  const tags = new Map(await Promise.all(projects.map(async (p) => [p.id, await json(`/tags/${p.id}`)])));
  return { info: info[0], education, experience, projects, categories, used_by, catalogue, tags };
}

// The page as a structure of texts, section by section (page.evaluate runs with the page's scripts off).
const read = (page) => page.evaluate(() => {
  const text = (node) => node?.textContent.trim() ?? null;
  const section = (id) => document.getElementById(id);
  const entries = (id) => [...section(id).querySelectorAll('.timeline > li')].map((li) => ({
    text: text(li), ongoing: li.classList.contains('ongoing'),
    start: li.querySelector('.when time')?.getAttribute('datetime') ?? null,
  }));
  return {
    name: text(document.querySelector('h1')),
    title: text(document.querySelector('.profile .title')),
    about: text(section('about')),
    experience: entries('experience'),
    education: entries('education'),
    projects: [...document.querySelectorAll('.project')].map((card) => ({
      id: card.id, title: text(card.querySelector('h3')), text: text(card),
      tags: [...card.querySelectorAll('.tags li')].map(text).sort(),
      links: [...card.querySelectorAll('.links a')].map((a) => a.href).sort(),
    })),
    categories: [...section('skills').querySelectorAll('.category')].map((block) => ({
      name: text(block.querySelector('h3')),
      skills: [...block.querySelectorAll('li')].map((li) => ({
        skill: text(li.querySelector('.chip')),
        used_in: [...li.querySelectorAll('.used bdi')].map(text).sort(),
      })),
    })),
    skills_text: text(section('skills')),
    spoken: [...document.querySelectorAll('#languages li .level')].map(text),
  };
});

function check_page(got, want, label) {
  const { info } = want;
  assert.equal(got.name, info.full_name, `${label}: name`);
  assert.equal(got.title, info.title, `${label}: title`);
  for (const text of [info.description, info.softskills, info.interests].filter((t) => t !== null)) {
    assert.ok(got.about.includes(text), `${label}: about lacks ${text}`);
  }

  const timelines = [
    ['experience', (e) => [e.job_position, e.enterprise, e.enterprise_location, e.job_description]],
    ['education', (e) => [e.speciality, e.school, e.school_location, e.school_options]],
  ];
  for (const [name, fields] of timelines) {
    // The API's order is the page's: oldest first.
    const entries = want[name];
    assert.equal(got[name].length, entries.length, `${label}: ${name} entries`);
    assert.ok(entries.some((e) => e.end_year === null), `${label}: the demo has no ongoing ${name}`);
    entries.forEach((entry, i) => {
      for (const text of fields(entry).filter((t) => t !== null)) {
        assert.ok(got[name][i].text.includes(text), `${label}: ${name} ${i} lacks ${text}`);
      }
      assert.equal(got[name][i].ongoing, entry.end_year === null, `${label}: ${name} ${i} ongoing`);
      assert.equal(got[name][i].start, entry.start_year.slice(0, 7), `${label}: ${name} ${i} start`);
    });
  }

  // Newest first, as the API lists them, but an undated project last rather than first.
  const dated = (p) => p.date_done !== null;
  const projects = [...want.projects.filter(dated), ...want.projects.filter((p) => !dated(p))];
  assert.ok(projects.length > want.projects.filter(dated).length, 'the demo has no undated project');
  assert.deepEqual(got.projects.map((p) => p.id), projects.map((p) => `project-${p.id}`), `${label}: projects`);
  projects.forEach((project, i) => {
    const card = got.projects[i];
    assert.equal(card.title, project.title, `${label}: project ${project.id}`);
    assert.ok(card.text.includes(project.short_description), `${label}: project ${project.id} short`);
    assert.ok(card.text.includes(project.description), `${label}: project ${project.id} description`);
    const tags = want.tags.get(project.id).filter((s) => s.is_shown).map((s) => s.skill).sort();
    assert.deepEqual(card.tags, tags, `${label}: tags of project ${project.id}`);
    for (const href of [project.github_link, project.app_link].filter((h) => h !== null)) {
      assert.ok(card.links.includes(new URL(href).href), `${label}: project ${project.id} lacks ${href}`);
    }
  });
  assert.ok(got.projects.some((p) => p.tags.length), `${label}: no project shows a tag`);

  // The demo puts every skill in a category, so /getproject_programming lines up with the catalogue's ids.
  const [languages, groups] = want.catalogue;
  const ids = groups.flat().map((s) => s.id).sort((a, b) => a - b);
  assert.equal(want.used_by.length, ids.length, 'the demo has a skill outside every category');
  const used_by = new Map(ids.map((id, i) => [id, want.used_by[i].map((p) => p.title).sort()]));
  const shown = groups.map((group, i) => ({ group: group.filter((s) => s.is_shown), name: want.categories[i].name }))
    .filter(({ group }) => group.length);
  assert.deepEqual(got.categories, shown.map(({ group, name }) => ({
    name, skills: group.map((s) => ({ skill: s.skill, used_in: used_by.get(s.id) })),
  })), `${label}: skills by category`);
  const hidden = groups.flat().filter((s) => !s.is_shown);
  assert.ok(hidden.length, 'the demo has no hidden skill');
  for (const s of hidden) assert.ok(!got.skills_text.includes(s.skill), `${label}: hidden ${s.skill} is shown`);
  assert.deepEqual(got.spoken, languages.map((l) => l.level), `${label}: spoken languages`);
}

test('every page shows what the API holds, with JavaScript off, and links to the others', async () => {
  const languages = (await json('/hard_skills'))[0];
  const pages = [{ path: '/', url_name: languages[0].url_name }, ...languages.map((l) => ({
    path: `/${l.url_name}/`, url_name: l.url_name,
  }))];
  assert.ok(pages.length >= 3, 'the demo has fewer than two languages');
  const context = await browser('en-US', false);
  for (const { path, url_name } of pages) {
    const page = await context.newPage();
    const problems = watch(page);
    await page.goto(site.url(path));
    const { id } = await json(`/get_lang_id/${encodeURIComponent(url_name)}`);
    const want = await live(id);
    check_page(await read(page), want, path);
    assert.equal(await page.getAttribute('html', 'lang'), url_name, `${path}: lang`);
    assert.equal(await page.getAttribute('html', 'dir'), 'ltr', `${path}: dir`);
    const title = await page.title();
    assert.ok(title.includes(want.info.full_name) && title.includes(want.info.title), `${path}: ${title}`);
    // The switcher: every language once, this one marked, each link leading to its page.
    const links = await page.locator('nav.languages a').evaluateAll((as) => as.map((a) => ({
      lang: a.lang, href: a.href, current: a.getAttribute('aria-current'),
    })));
    assert.deepEqual(links.map((l) => l.lang), languages.map((l) => l.url_name), `${path}: switcher`);
    assert.deepEqual(links.filter((l) => l.current === 'page').map((l) => l.lang), [url_name], `${path}: current`);
    for (const link of links) {
      const other = await context.newPage();
      problems.push(...watch(other));
      await other.goto(link.href);
      assert.equal(await other.getAttribute('html', 'lang'), link.lang, `${path}: the link to ${link.lang}`);
      await other.close();
    }
    assert.deepEqual(problems, [], path);
    await page.close();
  }
});

// The offer shows, in its own language, once the visitor's browser prefers another of the site's
// languages than the page's; without a script, never.
const offers = [
  { locale: 'fr-FR', path: '/', shown: [{ lang: 'fr', href: '/fr/', text: 'Ce CV est aussi disponible en français' }] },
  { locale: 'fr-CA', path: '/en/', shown: [{ lang: 'fr', href: '/fr/', text: 'Ce CV est aussi disponible en français' }] },
  { locale: 'en-US', path: '/', shown: [] },
  { locale: 'de-DE', path: '/', shown: [] },
  { locale: 'en-GB', path: '/fr/', shown: [{ lang: 'en', href: '/', text: 'This résumé is also in English' }] },
  { locale: 'fr-FR', path: '/fr/', shown: [] },
  { locale: 'fr-FR', path: '/', javascript: false, shown: [] },
];

test('a visitor whose browser prefers another of the languages is offered it', async (t) => {
  for (const c of offers) {
    await t.test(`${c.locale} at ${c.path}${c.javascript === false ? ', no script' : ''}`, async () => {
      const page = await (await browser(c.locale, c.javascript ?? true)).newPage();
      const problems = watch(page);
      await page.goto(site.url(c.path));
      if (c.javascript !== false) await page.waitForLoadState('load');
      const shown = await page.locator('.offer').evaluateAll((ps) => ps.filter((p) => p.checkVisibility())
        .map((p) => ({ lang: p.lang, href: new URL(p.querySelector('a').href).pathname, text: p.textContent })));
      assert.deepEqual(shown, c.shown);
      assert.deepEqual(problems, []);
      await page.close();
    });
  }
});

test('the skip link is the first Tab stop and takes the focus to the résumé; every stop shows it', async () => {
  const page = await (await browser()).newPage();
  const problems = watch(page);
  await page.goto(site.url('/'));
  const stops = await tab_stops(page);
  assert.equal(stops[0]?.href, '#main', 'the first Tab stop');
  // Only links, each once, each with a visible focus ring.
  const links = await page.locator('a[href]').evaluateAll((as) => as.filter((a) => a.checkVisibility() ||
    a.classList.contains('skip')).map((a) => a.outerHTML));
  assert.deepEqual(stops.map((s) => s.key), links);
  assert.deepEqual(stops.filter((s) => !s.visible_focus).map((s) => s.key), []);

  await page.reload();
  await page.keyboard.press('Tab');
  const skip = await page.evaluate(() => {
    const r = document.activeElement.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, inside: r.top >= 0 && r.bottom <= innerHeight };
  });
  assert.ok(skip.inside, `the focused skip link is out of sight: ${JSON.stringify(skip)}`);
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'main');
  // The next stop is the résumé's first link, past the header's.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.closest('main') !== null), true);
  assert.deepEqual(problems, []);
  await page.close();
});

test('no accessibility violation, wide or on a phone, light or dark, on every page; the screenshot', async () => {
  const page = await (await browser()).newPage();
  const problems = watch(page);
  await page.goto(site.url('/'));
  await page.screenshot({ path: screenshot, fullPage: true });
  for (const path of ['/', '/en/', '/fr/']) {
    await page.goto(site.url(path));
    const backgrounds = {};
    for (const [width, scheme] of [[1280, 'light'], [1280, 'dark'], [375, 'light'], [375, 'dark']]) {
      const label = `${path}, ${width} px, ${scheme}`;
      await page.setViewportSize({ width, height: 800 });
      await page.emulateMedia({ colorScheme: scheme });
      assert.deepEqual(await accessibility_problems(page), [], label);
      assert.equal(await scrolls_sideways(page), false, `${label}: the page is wider than the screen`);
      backgrounds[scheme] = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    }
    assert.notEqual(backgrounds.dark, backgrounds.light, `${path}: the dark preference changes nothing`);
  }
  assert.deepEqual(problems, []);
  await page.close();
});
