// scripts/demo as `make demo` and `make demo SITE=…` run it: the page rendered from the site it publishes,
// served on port 8080 beside the service on 8000, in Chromium, its warnings said once, and stopped by
// `kill PID` of the demo or by a signal to its process group; and a site file with problems, which the demo
// refuses before starting anything. Needs ports 8000 and 8080; the service's binary as argument.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answers, demo_script, launch, service_origin, start_demo, top, watch } from './browser.mjs';
import { fixture } from './fixtures/sites.mjs';

const binary = process.argv[2];
const front_end = 'http://localhost:8080/';
let browser, scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vitae-demo-'));
  browser = await launch({ locale: 'en-US' });
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const cases = [
  { name: 'the demo', site: join(top, 'content/demo.yaml'), pages: ['/', '/en/', '/fr/'], group: false },
  // Its one warning: English is spoken only.
  {
    name: 'an owner\'s file, right to left', site: fixture('rtl.yaml'), pages: ['/', '/ar/', '/fr/'], group: true,
    warning: /warning: language en: no profile texts/g,
  },
];

test('the demo serves the page rendered from what it published, and the API beside it', async (t) => {
  for (const c of cases) {
    await t.test(c.name, async () => {
      const demo = await start_demo(binary, c.site);
      try {
        const [info] = await (await fetch(`${service_origin}/info/1`)).json();
        for (const path of c.pages) {
          const page = await browser.context.newPage();
          const problems = watch(page);
          await page.goto(new URL(path, front_end).href);
          assert.equal(await page.locator('h1').textContent(), info.full_name, path);
          // Its own stylesheet reached it: the page is laid out, not bare.
          assert.equal(await page.locator('.skip').evaluate((a) => getComputedStyle(a).position), 'absolute', path);
          assert.deepEqual(problems, [], path);
          await page.close();
        }
        assert.match(demo.output(), /vitae page on http:\/\/localhost:8080\//);
        if (c.warning) assert.equal(demo.output().match(c.warning)?.length, 1, demo.output());
      } finally {
        assert.equal(await demo.stop({ group: c.group }), 0, demo.output());
      }
      assert.ok(!(await answers(`${service_origin}/hard_skills`)) && !(await answers(front_end)), 'a server is left');
    });
  }
});

test('make demo SITE= with a file that has problems says what they are and starts nothing', async (t) => {
  const unknown_key = join(scratch, 'unknown-key.yaml');
  writeFileSync(unknown_key, 'languages:\n  - {url_name: en, lang: English, icon_alpha: gb, level: C1}\nprofil:\n  full_name: Ada\n');
  const refused = [
    { name: 'a key the site file does not have', file: unknown_key, says: new RegExp(`${unknown_key}:3:1: `) },
    // (The check's own line, not the demo's own that follows it.)
    { name: 'a file that is not there', file: join(scratch, 'missing.yaml'), says: /^(?!demo:).*missing\.yaml/m },
  ];
  for (const c of refused) {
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
