// The reference front end printed to PDF by Chromium, as "Save as PDF" does, read back with pdftotext: the
// demo (whose PDF is kept as docs/front-end.pdf) and the JSON Resume sample converted by from-jsonresume,
// each shown by scripts/demo BINARY SITE as `make demo SITE=…` runs it; and a site file with problems, which
// the demo refuses before starting anything. Needs ports 8000 and 8080; the service's binary as argument.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { answers, demo_script, launch, service_origin, start_demo, watch } from './browser.mjs';

const binary = process.argv[2];
const content_tool = join(dirname(binary), 'vitae-content');
const top = new URL('../../', import.meta.url).pathname;
const front_end = 'http://localhost:8080/';
const kept_pdf = join(top, 'docs/front-end.pdf');

let browser, scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vitae-print-'));
  browser = await launch({ locale: 'en-US' });
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const squeeze = (s) => s.replace(/\s+/g, '');
const count = (haystack, needle) => haystack.split(needle).length - 1;

// Chromium stamps each PDF with its time and a random document id; fixed, an unchanged page gives the same
// bytes, so that a change of the printed page shows in git status. (Same lengths: the offsets stay valid.)
function steady(pdf) {
  return Buffer.from(pdf.toString('latin1')
    .replace(/\/(CreationDate|ModDate) \(D:[^)]*\)/g, (m) => m.replace(/\d/g, '0'))
    .replace(/\/ID \[<[0-9A-Fa-f]+> <[0-9A-Fa-f]+>\]/g, (m) => m.replace(/[0-9A-Fa-f](?=[0-9A-Fa-f]*>)/g, '0')),
  'latin1');
}

// Prints the page shown at `url` (into `keep` when given; `note`: the screen shows one) and checks its text against the page itself:
// every heading, name and entry is there, each entry on one page, every link's address written out, and
// nothing of the controls.
async function print_and_check(url, label, { keep, note = false } = {}) {
  const page = await browser.context.newPage();
  const problems = watch(page);
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector('main:not([aria-busy]) h1'));
  const shown = await page.evaluate(() => {
    const main = document.querySelector('main');
    const text = (n) => n.textContent.trim();
    const switcher = [...main.querySelectorAll('nav a')].map((a) => a.textContent.replace(/^\p{RI}+/u, ''));
    const bare = main.cloneNode(true);
    for (const n of bare.querySelectorAll('nav, .note, button')) n.remove();
    return {
      name: text(main.querySelector('h1')),
      title: main.querySelector('.profile .title') && text(main.querySelector('.profile .title')),
      note: main.querySelector('.note') && text(main.querySelector('.note')),
      headings: [...main.querySelectorAll('h2')].map(text),
      switcher: switcher.map((name) => ({ name, elsewhere: bare.textContent.split(name).length - 1 })),
      links: [...bare.querySelectorAll('a[href^="http"]')].map((a) => a.getAttribute('href')),
      // An entry's heading and its last words as printed (a link's with its address after it).
      entries: [...main.querySelectorAll('.timeline > li, .project, .category')].map((e) => {
        const last = [...e.querySelectorAll('*')].filter((n) => !n.children.length && text(n)).pop();
        const printed = last.matches('a[href^="http"]') ? `${text(last)} (${last.getAttribute('href')})` : text(last);
        return [text(e.querySelector('h3') ?? e.firstElementChild), printed];
      }),
    };
  });
  assert.ok(shown.switcher.length > 1, `${label}: no switcher on the screen to leave out`);
  assert.equal(Boolean(shown.note), note, `${label}: the note on the screen`);
  // Three paper sizes, so that page ends fall at many places of the page: one inside an entry shows.
  let a4_pages;
  for (const format of ['A4', 'Letter', 'A5']) {
    const what = `${label}, ${format}`;
    const file = join(scratch, 'page.pdf');
    const pdf = await page.pdf({ path: file, format });
    if (keep && format === 'A4') writeFileSync(keep, steady(pdf));
    // In the order Chromium drew it, which is the page's: columns side by side are not interleaved.
    const text = execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' });
    const pages = text.split('\f').filter((p) => p.trim()).map(squeeze);
    const all = squeeze(text);
    if (format === 'A4') a4_pages = pages.length;

    for (const t of [shown.name, shown.title, ...shown.headings].filter(Boolean)) {
      assert.ok(all.includes(squeeze(t)), `${what}: the PDF lacks ${t}`);
    }
    for (const { name, elsewhere } of shown.switcher) {
      assert.equal(count(all, squeeze(name)), elsewhere, `${what}: the switcher's ${name} is printed`);
    }
    for (const control of ['Try again', shown.note].filter(Boolean)) {
      assert.ok(!all.includes(squeeze(control)), `${what}: the PDF reads ${control}`);
    }
    assert.ok(shown.links.length, `${what}: no link to print`);
    for (const href of shown.links) assert.ok(all.includes(`(${squeeze(href)})`), `${what}: ${href} is not printed`);
    for (const [first, last] of shown.entries) {
      assert.ok(pages.some((p) => p.includes(squeeze(first)) && p.includes(squeeze(last))),
        `${what}: "${first}" is cut across two pages`);
    }
  }
  assert.deepEqual(problems, [], label);
  await page.close();
  return a4_pages;
}

test('printed, the demo is a clean CV in both languages; docs/front-end.pdf', async () => {
  const demo = await start_demo(binary, join(top, 'content/demo.yaml'));
  try {
    // The demo runs over more than one page, so that keeping entries whole is put to the test.
    assert.ok(await print_and_check(front_end, 'demo, en', { keep: kept_pdf }) > 1, 'the demo prints on one page');
    await print_and_check(`${front_end}?lang=fr`, 'demo, fr');
  } finally {
    await demo.stop();
  }
});

test('make demo SITE= shows the converted JSON Resume sample, which prints as cleanly', async () => {
  const converted = join(scratch, 'site.yaml');
  const fixtures = join(top, 'tests/fixtures/jsonresume');
  const yaml = execFileSync(content_tool, ['from-jsonresume', '--lang', 'en', join(fixtures, 'en.json'), '--lang', 'fr',
    join(fixtures, 'fr.json')], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  // What the owner is asked to fill in, filled in with values of its own each.
  let n = 0;
  writeFileSync(converted, yaml.replace(/(["'])TODO: .*?\1/g, () => `"todo${++n}"`));
  const demo = await start_demo(binary, converted);
  try {
    // The preview serves the owner's file, not the demo's.
    const [profile] = await (await fetch(`${service_origin}/info/1`)).json();
    assert.equal(profile.full_name, JSON.parse(readFileSync(join(fixtures, 'en.json'), 'utf8')).basics.name);
    await print_and_check(front_end, 'sample, first language');
    await print_and_check(`${front_end}?lang=fr`, 'sample, fr');
    // The sample speaks Dutch and Klingon but is not written in them: the note on the screen is not printed.
    const api = async (path) => (await fetch(service_origin + path)).json();
    const [languages] = await api('/hard_skills');
    const spoken_only = [];
    for (const l of languages) {
      const [texts] = await api(`/info/${(await api(`/get_lang_id/${encodeURIComponent(l.url_name)}`)).id}`);
      if (texts.title === null && texts.description === null) spoken_only.push(l.url_name);
    }
    assert.ok(spoken_only.length, 'the sample has no spoken-only language');
    await print_and_check(`${front_end}?lang=${encodeURIComponent(spoken_only[0])}`, 'sample, a spoken-only language',
      { note: true });
  } finally {
    await demo.stop();
  }
});

test('make demo SITE= with a file that has problems says what they are and starts nothing', async (t) => {
  const unknown_key = join(scratch, 'unknown-key.yaml');
  writeFileSync(unknown_key, 'languages:\n  - {url_name: en, lang: English, icon_alpha: gb, level: C1}\nprofil:\n  full_name: Ada\n');
  const cases = [
    { name: 'a key the site file does not have', file: unknown_key, says: new RegExp(`${unknown_key}:3:1: `) },
    // (The check's own line, not the demo's own that follows it.)
    { name: 'a file that is not there', file: join(scratch, 'missing.yaml'), says: /^(?!demo:).*missing\.yaml/m },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const run = spawnSync(demo_script, [binary, c.file], { encoding: 'utf8', timeout: 60_000 });
      assert.equal(run.status, 1, run.stderr);
      assert.match(run.stderr, c.says);
      assert.match(run.stderr, /nothing was started/);
      assert.equal(run.stdout, '', 'the demo announced a server');
      assert.ok(!(await answers(`${service_origin}/hard_skills`)) && !(await answers(front_end)), 'a server is up');
    });
  }
});
