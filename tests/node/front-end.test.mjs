// The reference front end (web/) as make demo serves it, in Chromium: every section holds what the live API
// holds, in the first language and after the switcher, with no console error, no failed request and no
// serious accessibility violation, on a wide screen and a phone, light and dark. Writes the README's
// screenshot (docs/front-end.png). Needs the demo on ports 8000 and 8080.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { launch, watch, accessibility_problems } from './browser.mjs';

const service = process.env.VITAE_BASE ?? 'http://127.0.0.1:8000';
const front_end = process.env.VITAE_FRONT_END ?? 'http://localhost:8080/';
const screenshot = new URL('../../docs/front-end.png', import.meta.url).pathname;

const json = async (path) => {
  const answer = await fetch(service + path);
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

// The page as a structure of texts, section by section.
const read = (page) => page.evaluate(() => {
  const text = (node) => node?.textContent.trim() ?? null;
  const section = (id) => document.querySelector(`section[aria-labelledby="${id}"]`);
  const entries = (id) => [...section(id).querySelectorAll('.timeline > li')].map((li) => ({
    text: text(li), ongoing: li.classList.contains('ongoing'),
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
        used_in: [...li.querySelectorAll('.used a')].map(text),
      })),
    })),
    skills_text: text(section('skills')),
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
    const entries = want[name];
    assert.equal(got[name].length, entries.length, `${label}: ${name} entries`);
    assert.ok(entries.some((e) => e.end_year === null), `${label}: the demo has no ongoing ${name}`);
    entries.forEach((entry, i) => {
      for (const text of fields(entry).filter((t) => t !== null)) {
        assert.ok(got[name][i].text.includes(text), `${label}: ${name} ${i} lacks ${text}`);
      }
      assert.equal(got[name][i].ongoing, entry.end_year === null, `${label}: ${name} ${i} ongoing`);
    });
  }

  assert.deepEqual(got.projects.map((p) => p.id), want.projects.map((p) => `project-${p.id}`),
    `${label}: projects`);
  want.projects.forEach((project, i) => {
    const card = got.projects[i];
    assert.equal(card.title, project.title, `${label}: project ${project.id}`);
    assert.ok(card.text.includes(project.short_description), `${label}: project ${project.id} short`);
    const tags = want.tags.get(project.id).filter((s) => s.is_shown).map((s) => s.skill).sort();
    assert.deepEqual(card.tags, tags, `${label}: tags of project ${project.id}`);
    for (const href of [project.github_link, project.app_link].filter((h) => h !== null)) {
      assert.ok(card.links.includes(new URL(href).href), `${label}: project ${project.id} lacks ${href}`);
    }
  });
  assert.ok(got.projects.some((p) => p.tags.length), `${label}: no project shows a tag`);

  // The demo puts every skill in a category, so /getproject_programming lines up with the catalogue's ids.
  const [, groups] = want.catalogue;
  const ids = groups.flat().map((s) => s.id).sort((a, b) => a - b);
  assert.equal(want.used_by.length, ids.length, 'the demo has a skill outside every category');
  const used_by = new Map(ids.map((id, i) => [id, want.used_by[i].map((p) => p.title)]));
  const shown = groups.map((group, i) => ({ group: group.filter((s) => s.is_shown), name: want.categories[i].name }))
    .filter(({ group }) => group.length);
  assert.deepEqual(got.categories, shown.map(({ group, name }) => ({
    name, skills: group.map((s) => ({ skill: s.skill, used_in: used_by.get(s.id) })),
  })), `${label}: skills by category`);
  const hidden = groups.flat().filter((s) => !s.is_shown);
  assert.ok(hidden.length, 'the demo has no hidden skill');
  for (const s of hidden) assert.ok(!got.skills_text.includes(s.skill), `${label}: hidden ${s.skill} is shown`);
}

let browser;
before(async () => {
  browser = await launch({ locale: 'en-US', viewport: { width: 1280, height: 960 } });
  // The demo starts the page's server before the service; give it a moment all the same.
  for (let i = 0; i < 100; i++) {
    if (await fetch(front_end).then((r) => r.ok, () => false)) break;
    await new Promise((done) => setTimeout(done, 100));
  }
});
after(async () => browser?.close());

test('the page shows what the API holds, in each language, with no error', async () => {
  const languages = (await json('/hard_skills'))[0];
  const by_id = new Map();
  for (const l of languages) by_id.set((await json(`/get_lang_id/${encodeURIComponent(l.url_name)}`)).id, l);
  assert.ok(by_id.has(1) && by_id.has(2), 'the demo lacks language 1 or 2');

  const page = await browser.context.newPage();
  const problems = watch(page);
  const wait_for = (name) => page.waitForFunction((n) => document.querySelector('h1')?.textContent === n &&
    !document.querySelector('main[aria-busy]'), name);
  await page.goto(front_end);
  const first = await live(1);
  await wait_for(first.info.full_name);
  const check_language = async (id, label) => {
    const want = id === 1 ? first : await live(id);
    await page.waitForFunction((t) => document.querySelector('.profile .title')?.textContent === t &&
      !document.querySelector('main[aria-busy]'), want.info.title);
    check_page(await read(page), want, label);
    assert.equal(new URL(page.url()).searchParams.get('lang'), by_id.get(id).url_name, `${label}: URL`);
    assert.equal(await page.getAttribute('html', 'lang'), by_id.get(id).url_name, `${label}: lang`);
    const title = await page.title();
    assert.ok(title.includes(want.info.full_name) && title.includes(want.info.title), `${label}: ${title}`);
  };
  await check_language(1, 'language 1');

  await page.getByRole('navigation').getByRole('link', { name: by_id.get(2).lang, exact: true }).click();
  await check_language(2, 'language 2 by the switcher');
  await page.goBack();
  await check_language(1, 'language 1 by going back');

  // A link carries its language.
  const linked = await browser.context.newPage();
  problems.push(...watch(linked));
  await linked.goto(`${front_end}?lang=${encodeURIComponent(by_id.get(2).url_name)}`);
  await linked.waitForFunction(() => document.querySelector('main:not([aria-busy]) h1'));
  assert.equal(await linked.getAttribute('html', 'lang'), by_id.get(2).url_name);
  assert.equal(await linked.textContent('.profile .title'), (await json('/info/2'))[0].title);
  await linked.close();

  assert.deepEqual(problems, []);
  await page.close();
});

test('no serious accessibility violation, wide or on a phone, light or dark; the README screenshot', async () => {
  const page = await browser.context.newPage();
  const problems = watch(page);
  await page.goto(front_end);
  await page.waitForFunction(() => document.querySelector('main:not([aria-busy]) .project'));
  await page.screenshot({ path: screenshot, fullPage: true });

  const backgrounds = {};
  for (const [width, scheme] of [[1280, 'light'], [1280, 'dark'], [375, 'light'], [375, 'dark']]) {
    await page.setViewportSize({ width, height: 800 });
    await page.emulateMedia({ colorScheme: scheme });
    assert.deepEqual(await accessibility_problems(page), [], `${width} px, ${scheme}`);
    const fits = await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth);
    assert.ok(fits, `${width} px, ${scheme}: the page is wider than the screen`);
    backgrounds[scheme] = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  }
  assert.notEqual(backgrounds.dark, backgrounds.light, 'the dark preference changes nothing');
  assert.deepEqual(problems, []);
  await page.close();
});
