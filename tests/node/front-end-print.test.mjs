// The rendered page printed to PDF by Chromium, as "Save as PDF" does, read back with pdfinfo and pdftotext:
// the demo (whose A4 print is kept as docs/front-end.pdf), a short résumé that fits one A4 page, the
// right-to-left site, and the JSON Resume sample converted by from-jsonresume. Run inside `pg-sandbox run
// --sql db/schema.sql`, with the service's binary as argument (vitae-content is beside it).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { content_tool, launch, new_database, rendered, top, watch } from './browser.mjs';
import { fixture } from './fixtures/sites.mjs';

const tool = content_tool(process.argv[2]);
const kept_pdf = join(top, 'docs/front-end.pdf');
const sites = [];
let browser, scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vitae-print-'));
  browser = await launch({ locale: 'en-US' });
});
after(async () => {
  await browser?.close();
  for (const s of sites) s.close();
  rmSync(scratch, { recursive: true, force: true });
});

// A site file published into a database of its own and rendered.
async function site_of(file, name) {
  const site = await rendered(tool, { site: file, database: new_database(name) });
  sites.push(site);
  return site;
}

// Text as compared: without spaces, and without the bidi controls pdftotext puts around right-to-left
// runs. pdftotext gives such a run's words in the order drawn, and splits the lam-alef ligature the other
// way round: right to left, lines are compared as bags of words without alef and lam.
const squeeze = (s) => s.replace(/[\s\u200e\u200f\u202a-\u202e]/g, '');
const bag = (s) => s.replace(/[\u202a-\u202e\u0627\u0644\u0623\u0625\u0651]/g, '').split(/\s+/).filter(Boolean).sort().join(' ');
const count = (haystack, needle) => haystack.split(needle).length - 1;

// Chromium stamps each PDF with its time and a random document id; fixed, an unchanged page gives the same
// bytes, so that a change of the printed page shows in git status. (Same lengths: the offsets stay valid.)
function steady(pdf) {
  return Buffer.from(pdf.toString('latin1')
    .replace(/\/(CreationDate|ModDate) \(D:[^)]*\)/g, (m) => m.replace(/\d/g, '0'))
    .replace(/\/ID \[<[0-9A-Fa-f]+> <[0-9A-Fa-f]+>\]/g, (m) => m.replace(/[0-9A-Fa-f](?=[0-9A-Fa-f]*>)/g, '0')),
  'latin1');
}

// Prints the page at `url` on three paper sizes (so that page ends fall at many places) and checks the text
// against the page itself: every heading, name and entry there, each entry on one page, no heading the last
// line of a page, every link's address written out, nothing of the controls, and the sections in the page's
// order. Gives the number of A4 pages.
async function print_and_check(url, label, { keep, rtl = false } = {}) {
  const page = await browser.context.newPage();
  const problems = watch(page);
  await page.goto(url);
  const shown = await page.evaluate(() => {
    const text = (n) => n.textContent.trim();
    const main = document.querySelector('main');
    return {
      name: text(document.querySelector('h1')),
      title: document.querySelector('.profile .title') && text(document.querySelector('.profile .title')),
      headings: [...main.querySelectorAll('h2')].map(text),
      subheadings: [...main.querySelectorAll('h3')].map(text),
      controls: [...document.querySelectorAll('.skip, nav a, .offer')].map(text),
      // What the print shows, in which a control's words may also stand (a language's name).
      printable: document.querySelector('.who').textContent + main.textContent,
      links: [...document.querySelectorAll('main a[href^="http"], .contact a[href^="http"]')]
        .map((a) => a.getAttribute('href')),
      // An entry's heading and its last words as printed (a link's with its address after it).
      entries: [...main.querySelectorAll('.timeline > li, .project, .category')].map((e) => {
        const last = [...e.querySelectorAll('*')].filter((n) => !n.children.length && text(n)).pop();
        const printed = last.matches('a[href^="http"]') ? `${text(last)} (${last.getAttribute('href')})` : text(last);
        return [text(e.querySelector('h3') ?? e.firstElementChild), printed];
      }),
    };
  });
  const elsewhere = (t) => count(squeeze(shown.printable), squeeze(t));
  // A text right to left is compared as a bag of words, on a line of its own.
  const arabic = (t) => /[\u0600-\u06ff]/.test(t);
  const key = (t) => (arabic(t) ? bag(t) : squeeze(t));
  let a4_pages;
  for (const format of ['A4', 'Letter', 'A5']) {
    const what = `${label}, ${format}`;
    const file = join(scratch, 'page.pdf');
    const pdf = await page.pdf({ path: file, format });
    if (keep && format === 'A4') writeFileSync(keep, steady(pdf));
    const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
    const pages_count = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
    // In the order Chromium drew it, which is the page's: columns side by side are not interleaved.
    const text = execFileSync('pdftotext', ['-raw', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' });
    const pages = text.split('\f').slice(0, pages_count);
    const lines = pages.map((p) => p.split('\n').map((l) => l.trim()).filter(Boolean));
    if (format === 'A4') a4_pages = pages_count;

    // The name, the title and each section's heading on a line of their own, in the page's order.
    const all_lines = lines.flat();
    const at = [shown.name, shown.title, ...shown.headings].filter(Boolean)
      .map((t) => [t, all_lines.findIndex((l) => key(l) === key(t))]);
    assert.deepEqual(at.filter(([, i]) => i < 0).map(([t]) => t), [], `${what}: not printed on a line of its own`);
    assert.deepEqual(at.map(([, i]) => i), at.map(([, i]) => i).sort((a, b) => a - b), `${what}: out of order`);
    if (!rtl) {
      const all = squeeze(text);
      for (const c of shown.controls) {
        assert.ok(count(all, squeeze(c)) <= elsewhere(c), `${what}: the control "${c}" is printed`);
      }
      for (const href of shown.links) assert.ok(all.includes(`(${squeeze(href)})`), `${what}: ${href} is not printed`);
      for (const [first, last] of shown.entries) {
        assert.ok(pages.some((p) => squeeze(p).includes(squeeze(first)) && squeeze(p).includes(squeeze(last))),
          `${what}: "${first}" is cut across two pages`);
      }
    } else {
      for (const href of shown.links) assert.ok(squeeze(text).includes(squeeze(href)), `${what}: ${href} is not printed`);
    }
    // No heading alone at a page's foot: the last line of every page but the last is not a heading.
    const headings = new Set([...shown.headings, ...shown.subheadings].map(key));
    lines.slice(0, -1).forEach((l, i) => {
      const last = l.at(-1) ?? '';
      assert.ok(!headings.has(key(last)), `${what}: page ${i + 1} ends with the heading "${last}"`);
    });
  }
  assert.deepEqual(problems, [], label);
  await page.close();
  return a4_pages;
}

test('printed, the demo is a clean CV in both languages over more than one page; docs/front-end.pdf', async () => {
  const demo = await rendered(tool, { site: join(top, 'content/demo.yaml') });
  sites.push(demo);
  // More than one page, so that keeping entries and headings with what follows is put to the test.
  assert.ok(await print_and_check(demo.url('/'), 'demo, en', { keep: kept_pdf }) > 1, 'the demo prints on one page');
  await print_and_check(demo.url('/fr/'), 'demo, fr');
});

test('a short résumé prints on one A4 page', async () => {
  const site = await site_of(fixture('short.yaml'), 'short');
  assert.equal(await print_and_check(site.url('/'), 'short'), 1);
});

test('right to left, the page prints with its sections in order', async () => {
  const site = await site_of(fixture('rtl.yaml'), 'rtl');
  await print_and_check(site.url('/'), 'rtl, ar', { rtl: true });
  await print_and_check(site.url('/fr/'), 'rtl, fr');
});

test('the converted JSON Resume sample prints as cleanly', async () => {
  const converted = join(scratch, 'site.yaml');
  const fixtures = join(top, 'tests/fixtures/jsonresume');
  const yaml = execFileSync(tool, ['from-jsonresume', '--lang', 'en', join(fixtures, 'en.json'), '--lang', 'fr',
    join(fixtures, 'fr.json')], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  // What the owner is asked to fill in, filled in with values of its own each.
  let n = 0;
  writeFileSync(converted, yaml.replace(/(["'])TODO: .*?\1/g, () => `"todo${++n}"`));
  const site = await site_of(converted, 'sample');
  const name = JSON.parse(readFileSync(join(fixtures, 'en.json'), 'utf8')).basics.name;
  assert.match(readFileSync(join(site.dir, 'index.html'), 'utf8'), new RegExp(`<h1><bdi>${name}</bdi></h1>`));
  await print_and_check(site.url('/'), 'sample, en');
  await print_and_check(site.url('/fr/'), 'sample, fr');
});
