// Every page rendered from the fixture sites (the demo, right to left, Japanese with forty projects and a
// photo, awkward records, spoken-only languages) through the W3C Nu HTML Checker (npm vnu-jar, on
// Debian's Java): no error. Run inside `pg-sandbox run --sql db/schema.sql`, with the service's binary as
// argument (vitae-content is beside it).
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { content_tool, new_database, rendered, top } from './browser.mjs';
import { fixture, ja_site } from './fixtures/sites.mjs';

const tool = content_tool(process.argv[2]);
const vnu = createRequire(import.meta.url)('vnu-jar').toString();
const sites = {};
let scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vitae-html-'));
  const files = 'http://127.0.0.1:9/';
  sites.demo = await rendered(tool, { site: join(top, 'content/demo.yaml'), database: new_database('demo'), files });
  sites.rtl = await rendered(tool, { site: fixture('rtl.yaml'), database: new_database('rtl') });
  sites.ja = await rendered(tool, { site: ja_site(scratch), database: new_database('ja'), files });
  sites.awkward = await rendered(tool, { database: new_database('awkward', [fixture('awkward.sql')]) });
  sites.languages = await rendered(tool, { database: new_database('languages', [fixture('languages.sql')]) });
});
after(() => {
  for (const s of Object.values(sites)) s.close();
  rmSync(scratch, { recursive: true, force: true });
});

const pages = (dir) => readdirSync(dir, { recursive: true }).filter((f) => f.endsWith('.html')).map((f) => join(dir, f));

test('every rendered page passes the Nu HTML Checker without an error', () => {
  const files = Object.values(sites).flatMap((s) => pages(s.dir));
  assert.ok(files.length >= 12, `only ${files.length} pages`);
  let out;
  try {
    out = execFileSync('java', ['-Xss4m', '-jar', vnu, '--format', 'json', '--stdout', '--exit-zero-always', ...files],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    assert.fail(`the checker did not run: ${e.stderr ?? e.message}`);
  }
  const report = JSON.parse(out);
  const errors = report.messages.filter((m) => m.type === 'error' || m.type === 'non-document-error')
    .map((m) => `${m.url.replace(/^file:/, '')}:${m.lastLine}: ${m.message} ${JSON.stringify(m.extract ?? '')}`);
  assert.deepEqual(errors, []);
});
