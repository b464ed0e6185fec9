// The reference front end of vitae: the whole résumé built from the API's ten routes. Every text from the
// database goes into the page as a text node (never as markup), and a missing value leaves nothing behind.
'use strict';

const meta = (name) => document.querySelector(`meta[name="${name}"]`)?.content.trim() ?? '';
const api = (meta('vitae-api') || 'http://localhost:8000').replace(/\/+$/, '');
const files = meta('vitae-files');

// The page's own words; a language without an entry here reads them in English.
const words = {
  en: {
    about: 'About', experience: 'Experience', education: 'Education', projects: 'Projects', skills: 'Skills',
    spoken: 'Languages', language: 'Language', softskills: 'Soft skills', interests: 'Interests',
    born: 'Born', resume: 'Résumé (PDF)', ongoing: 'ongoing', now: 'now', until: 'until',
    source: 'Source', app: 'Live app', report: 'Report', archive: 'Archive', tags: 'Skills used',
    used_in: 'Used in', loading: 'Loading…', failed: 'The résumé could not be loaded',
    unreachable: (url) => `The service at ${url} could not be reached.`,
    answered: (status) => `The service answered ${status}. It may be busy or down for a moment.`,
    no_language: 'The service lists no language to show the résumé in.', retry: 'Try again',
    unavailable: (asked, shown) => `This résumé is not available in ${asked}; shown in ${shown}.`,
  },
  fr: {
    about: 'Présentation', experience: 'Expérience', education: 'Formation', projects: 'Projets',
    skills: 'Compétences', spoken: 'Langues', language: 'Langue', softskills: 'Savoir-être',
    interests: 'Centres d’intérêt', born: 'Date de naissance :', resume: 'CV (PDF)', ongoing: 'en cours',
    now: 'aujourd’hui', until: 'jusqu’à', source: 'Source', app: 'Application', report: 'Rapport',
    archive: 'Archive', tags: 'Compétences utilisées', used_in: 'Utilisé dans', loading: 'Chargement…',
    failed: 'Le CV n’a pas pu être chargé',
    unreachable: (url) => `Le service ${url} est injoignable.`,
    answered: (status) => `Le service a répondu ${status}. Il est peut-être occupé ou arrêté un instant.`,
    no_language: 'Le service ne propose aucune langue.', retry: 'Réessayer',
    unavailable: (asked, shown) => `Ce CV n’existe pas en ${asked} ; il est affiché en ${shown}.`,
  },
};

const present = (v) => v !== null && v !== undefined && String(v).trim() !== '';

// el('p', { class: 'x' }, 'text', child, null): attributes by setAttribute, children as nodes or text;
// null, undefined, false and empty strings are left out, so that a missing value adds nothing.
function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (present(value)) node.setAttribute(name, value);
  }
  for (const child of children.flat(Infinity)) {
    if (child instanceof Node) node.append(child);
    else if (present(child)) node.append(String(child));
  }
  return node;
}
// An element only when it would hold something.
const maybe = (tag, attributes, ...children) => {
  const node = el(tag, attributes, ...children);
  return node.childNodes.length ? node : null;
};

// Addresses from the database: absolute http(s) ones as they are, relative ones against vitae-files when it
// is set; anything else (javascript:, data:, a relative path with nowhere to resolve it) gives no link.
function address(value) {
  if (!present(value)) return null;
  try {
    const url = files ? new URL(value, new URL(files, location.href)) : new URL(value);
    return url.protocol === 'https:' || url.protocol === 'http:' ? url.href : null;
  } catch {
    return null;
  }
}
const link = (href, ...text) => (href ? el('a', { href }, ...text) : null);

function picture(value, alt) {
  const src = address(value);
  if (!src) return null;
  const img = el('img', { src, alt, loading: 'lazy', decoding: 'async' });
  img.addEventListener('error', () => img.remove());
  return img;
}

// A text's line breaks are the owner's: each line is a paragraph of its own, and lines that begin with a
// bullet (-, *, •) are the items of a list. One line stays one paragraph.
function lines(attributes, text) {
  if (!present(text)) return null;
  const parts = String(text).split(/\r\n?|\n/).map((line) => line.trim()).filter(Boolean);
  if (parts.length < 2) return el('p', attributes, text);
  const blocks = [];
  let list = null;
  for (const line of parts) {
    const item = /^[-*•]\s+(.+)$/.exec(line);
    if (!item) {
      list = null;
      blocks.push(el('p', null, line));
    } else {
      if (!list) blocks.push(list = el('ul', { class: 'items' }));
      list.append(el('li', null, item[1]));
    }
  }
  return el('div', attributes, blocks);
}

// A region's flag from a two-letter code, as the two regional-indicator letters that fonts draw as one flag;
// anything else, or a code no region has, gives none.
const regions = Intl.DisplayNames ? new Intl.DisplayNames(['en'], { type: 'region', fallback: 'none' }) : null;
function flag(code) {
  if (!/^[a-z]{2}$/i.test(code ?? '')) return null;
  const region = code.toUpperCase();
  let known = !regions; // a browser that cannot tell draws any two letters
  try {
    known ||= Boolean(regions.of(region));
  } catch {
    known = false;
  }
  if (!known) return null;
  const letters = String.fromCodePoint(...[...region].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
  return el('span', { class: 'flag', 'aria-hidden': 'true' }, letters);
}

class LoadError extends Error {}

async function get(path) {
  let answer;
  try {
    answer = await fetch(api + path, { headers: { accept: 'application/json' } });
  } catch {
    throw new LoadError('unreachable');
  }
  if (!answer.ok) throw Object.assign(new LoadError('answered'), { status: answer.status });
  return answer.json();
}

// Dates arrive as YYYY-MM-DD (a signed year past 9999); those shown as they are. The first of January is
// how a site file writes a year alone, so it reads as the year.
function date(value, tag, options) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value ?? '');
  if (!m) return present(value) ? value : null;
  if (m[2] === '01' && m[3] === '01') options = { year: 'numeric' };
  const when = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
  try {
    return new Intl.DateTimeFormat(tag, { ...options, timeZone: 'UTC' }).format(when);
  } catch {
    return value;
  }
}
const time = (value, tag, options) =>
  present(value) ? el('time', { datetime: value }, date(value, tag, options)) : null;

// A language's URL name is used as the page's language when it reads as a language tag.
const language_tag = (url_name) => (/^[a-z]{2,3}(-[a-z0-9]{1,8})*$/i.test(url_name ?? '') ? url_name : null);

const state = {
  catalogue: null, // /hard_skills, which no language changes
  written: null, // the languages of /hard_skills the site is written in, each with its id
  tags: new Map(), // project id → its skills (/tags/:project_id), the same in every language
  generation: 0, // the latest load: an older one that ends later is not shown
};

// /hard_skills lists the languages the owner speaks; the site is written in those whose profile has texts.
// The others are only listed. Should none have texts, every language is offered, as there is no better.
async function written_languages(languages) {
  const found = await Promise.all(languages.map(async (language) => {
    const { id } = await get(`/get_lang_id/${encodeURIComponent(language.url_name)}`);
    if (id === null) return null;
    const [profile] = await get(`/info/${id}`);
    const texts = ['title', 'description', 'softskills', 'interests'].some((field) => present(profile?.[field]));
    return { language, id, texts };
  }));
  const known = found.filter(Boolean);
  const written = known.filter((l) => l.texts);
  return written.length ? written : known;
}

// The language asked for in the URL if the site is written in it, else the reader's preferred one among
// those, else the first.
function choose(written, requested) {
  const by_name = written.find((l) => l.language.url_name === requested);
  if (requested && by_name) return by_name;
  for (const preferred of navigator.languages ?? []) {
    const base = preferred.toLowerCase().split('-')[0];
    const found = written.find((l) => (l.language.url_name ?? '').toLowerCase().split('-')[0] === base);
    if (found) return found;
  }
  return written[0];
}

async function load() {
  const generation = ++state.generation;
  const main = document.getElementById('resume');
  main.setAttribute('aria-busy', 'true');
  const requested = new URLSearchParams(location.search).get('lang');
  let w = words[(language_tag(requested) ?? 'en').split('-')[0]] ?? words.en;
  try {
    state.catalogue ??= await get('/hard_skills');
    const [languages, groups] = state.catalogue;
    state.written ??= await written_languages(languages);
    if (!state.written.length) throw new LoadError('no_language');
    const { language, id } = choose(state.written, requested);
    const written = state.written.map((l) => l.language);
    const tag = language_tag(language.url_name);
    w = words[(tag ?? 'en').split('-')[0]] ?? words.en;
    // A language the owner speaks but did not write the site in: said so, above the page shown instead.
    const asked = requested !== language.url_name && languages.find((l) => l.url_name === requested);
    const [info, education, experience, projects, categories, used_by] = await Promise.all(
      ['info', 'education', 'experience', 'project', 'categories', 'getproject_programming'].map((route) =>
        get(`/${route}/${id}`)),
    );
    await Promise.all(projects.filter((p) => !state.tags.has(p.id)).map(async (p) => {
      state.tags.set(p.id, await get(`/tags/${p.id}`));
    }));
    if (generation !== state.generation) return;

    if (requested !== language.url_name) {
      const url = new URL(location.href);
      url.searchParams.set('lang', language.url_name);
      history.replaceState(null, '', url);
    }
    document.documentElement.lang = tag ?? '';
    const profile = info[0] ?? {};
    document.title = [profile.full_name, profile.title].filter(present).join(' — ') || 'Résumé';
    main.replaceChildren(...[
      asked ? el('p', { class: 'note', role: 'status' },
        w.unavailable(asked.lang ?? asked.url_name, language.lang ?? language.url_name)) : null,
      header(profile, written, language, tag, w),
      about(profile, w),
      maybe('div', { class: 'columns' },
        timeline('experience', w.experience, experience, tag, w, (e) => [e.job_position, e.enterprise,
          e.enterprise_location, e.job_description]),
        timeline('education', w.education, education, tag, w, (e) => [e.speciality, e.school, e.school_location,
          e.school_options])),
      project_list(projects, tag, w),
      skills(groups, categories, projects, used_by, w),
      spoken(languages, w),
    ].filter(Boolean));
  } catch (error) {
    if (generation !== state.generation) return;
    if (!(error instanceof LoadError)) console.error(error);
    main.replaceChildren(failure(error, w));
  } finally {
    if (generation === state.generation) main.removeAttribute('aria-busy');
  }
}

function failure(error, w) {
  const reason = error.message === 'unreachable' ? w.unreachable(api)
    : error.message === 'answered' ? w.answered(error.status)
      : error.message === 'no_language' ? w.no_language : String(error);
  const retry = el('button', { type: 'button' }, w.retry);
  retry.addEventListener('click', () => {
    document.getElementById('resume').replaceChildren(el('p', { class: 'status', role: 'status' }, w.loading));
    load();
  });
  return el('section', { class: 'failure', role: 'alert' }, el('h1', null, w.failed), el('p', null, reason), retry);
}

function header(profile, languages, current, tag, w) {
  const switcher = el('ul', null, languages.map((l) => {
    const href = new URL(location.href);
    href.searchParams.set('lang', l.url_name);
    const a = el('a', { href: href.search, hreflang: language_tag(l.url_name), lang: language_tag(l.url_name),
      'aria-current': l === current ? 'true' : null }, flag(l.icon_alpha), l.lang ?? l.url_name);
    a.addEventListener('click', (event) => {
      if (event.button !== 0 || event.ctrlKey || event.metaKey || event.shiftKey || event.altKey) return;
      event.preventDefault();
      if (l !== current) {
        history.pushState(null, '', href);
        load();
      }
    });
    return el('li', null, a);
  }));
  const phone = present(profile.phone_number) ? profile.phone_number.replace(/[^+\d]/g, '') : '';
  const contact = maybe('ul', { class: 'contact' },
    present(profile.email) ? el('li', null, el('a', { href: `mailto:${profile.email}` }, profile.email)) : null,
    phone ? el('li', null, el('a', { href: `tel:${phone}` }, profile.phone_number)) : null,
    present(profile.birth_year) ? el('li', null, `${w.born} `, time(profile.birth_year, tag, { dateStyle: 'long' }))
      : null,
    address(profile.pdf_url) ? el('li', null, link(address(profile.pdf_url), w.resume)) : null,
  );
  return el('header', { class: 'profile' },
    picture(profile.profile_pic, ''),
    el('div', null,
      el('h1', null, present(profile.full_name) ? profile.full_name : 'Résumé'),
      maybe('p', { class: 'title' }, profile.title),
      contact),
    languages.length > 1 ? el('nav', { class: 'languages', 'aria-label': w.language }, switcher) : null);
}

function about(profile, w) {
  const facts = [[w.softskills, profile.softskills], [w.interests, profile.interests]].filter(([, v]) => present(v));
  const body = [
    lines({ class: 'description' }, profile.description),
    facts.length ? el('dl', null, facts.map(([term, value]) => [el('dt', null, term), el('dd', null, value)]))
      : null,
  ].filter(Boolean);
  return body.length ? el('section', { 'aria-labelledby': 'about' }, el('h2', { id: 'about' }, w.about), body)
    : null;
}

// Education and experience: oldest first as the API gives them; an entry with a start and no end is ongoing.
function timeline(id, title, entries, tag, w, fields) {
  if (!entries.length) return null;
  const month = { year: 'numeric', month: 'short' };
  const items = entries.map((entry) => {
    const [role, place, where, detail] = fields(entry);
    const ongoing = present(entry.start_year) && !present(entry.end_year);
    const span = present(entry.start_year)
      ? [time(entry.start_year, tag, month), ' – ', ongoing ? w.now : time(entry.end_year, tag, month)]
      : present(entry.end_year) ? [`${w.until} `, time(entry.end_year, tag, month)] : null;
    return el('li', { class: ongoing ? 'ongoing' : null },
      maybe('p', { class: 'when' }, span, ongoing ? el('span', { class: 'badge' }, w.ongoing) : null),
      maybe('h3', null, present(role) ? role : place),
      maybe('p', { class: 'place' }, (present(role) ? [place, where] : [where]).filter(present).join(' · ')),
      lines(null, detail),
      picture(entry.picture_url, ''));
  });
  return el('section', { 'aria-labelledby': id }, el('h2', { id }, title), el('ol', { class: 'timeline' }, items));
}

function project_list(projects, tag, w) {
  if (!projects.length) return null;
  const cards = projects.map((p) => {
    const links = [[p.github_link, w.source], [p.app_link, w.app], [p.report_link, w.report],
      [p.archive_link, w.archive]].map(([href, text]) => address(href) && el('li', null, link(address(href), text)));
    const tags = (state.tags.get(p.id) ?? []).filter((s) => s.is_shown !== false && present(s.skill));
    return el('article', { id: `project-${p.id}`, class: 'project' },
      picture(p.picture_name, ''),
      el('h3', null, present(p.title) ? p.title : `#${p.id}`),
      maybe('p', { class: 'when' }, time(p.date_done, tag, { year: 'numeric', month: 'long' }),
        present(p.date_done) && present(p.type_project) ? ' · ' : null, p.type_project),
      maybe('p', { class: 'lead' }, p.short_description),
      lines(null, p.description),
      tags.length ? el('ul', { class: 'tags', 'aria-label': w.tags }, tags.map((s) => el('li', null, chip(s))))
        : null,
      maybe('ul', { class: 'links' }, links));
  });
  return el('section', { 'aria-labelledby': 'projects' }, el('h2', { id: 'projects' }, w.projects),
    el('div', { class: 'projects' }, cards));
}

function chip(skill) {
  const node = el('span', { class: 'chip' }, skill.skill);
  if (present(skill.color) && CSS.supports('color', skill.color)) node.style.setProperty('--skill', skill.color);
  return node;
}

// /getproject_programming/:lang_id has one array per skill in ascending skill id, every skill counted, even
// those outside every category that /hard_skills leaves out. Its arrays are matched to the skill ids the page
// knows (the catalogue's and the projects' tags) in that order: a non-empty array belongs to the next id that
// all of its projects are tagged with, an empty one to a skill without projects here, which shows none.
function projects_by_skill(groups, projects, used_by) {
  const tagged = new Map(projects.map((p) => [p.id, new Set((state.tags.get(p.id) ?? []).map((s) => s.id))]));
  const ids = [...new Set([...groups.flat().map((s) => s.id), ...[...tagged.values()].flatMap((s) => [...s])])]
    .sort((a, b) => a - b);
  const found = new Map();
  let next = 0;
  for (const list of used_by) {
    if (!list.length) continue;
    while (next < ids.length && !list.every((p) => tagged.get(p.project_id)?.has(ids[next]))) next++;
    if (next === ids.length) break;
    found.set(ids[next++], list);
  }
  return found;
}

// /categories/:lang_id names the groups of /hard_skills by position (both in ascending category id).
function skills(groups, categories, projects, used_by, w) {
  const by_skill = projects_by_skill(groups, projects, used_by);
  const blocks = groups.map((group, i) => {
    const shown = group.filter((s) => s.is_shown !== false && present(s.skill));
    if (!shown.length) return null;
    const name = categories[i]?.name;
    return el('div', { class: 'category' },
      maybe('h3', null, name),
      el('ul', null, shown.map((s) => {
        const used = (by_skill.get(s.id) ?? []).filter((p) => present(p.title));
        return el('li', null, chip(s), used.length
          ? el('span', { class: 'used' }, `${w.used_in} `, used.map((p, n) => [n ? ', ' : null,
            el('a', { href: `#project-${p.project_id}` }, p.title)]))
          : null);
      })));
  }).filter(Boolean);
  return blocks.length ? el('section', { 'aria-labelledby': 'skills' }, el('h2', { id: 'skills' }, w.skills),
    el('div', { class: 'categories' }, blocks)) : null;
}

function spoken(languages, w) {
  const items = languages.filter((l) => present(l.lang)).map((l) =>
    el('li', null, flag(l.icon_alpha), el('span', { class: 'name', lang: language_tag(l.url_name) }, l.lang),
      maybe('span', { class: 'level' }, l.level)));
  return items.length ? el('section', { 'aria-labelledby': 'spoken' }, el('h2', { id: 'spoken' }, w.spoken),
    el('ul', { class: 'spoken' }, items)) : null;
}

window.addEventListener('popstate', load);
load();
