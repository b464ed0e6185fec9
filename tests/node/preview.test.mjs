// vitae-content preview as an owner uses it, in Chromium: the page open on port 8080 reloads by itself after
// a save of the site file, shows a banner naming the first problem of a save that fails the check (the
// page and the service keeping the last good site) and loses it once the file is fixed; the pages on disk
// stay without the preview's script; and SIGTERM to the preview's process alone leaves nothing behind: no
// server, no process of its session, no cluster, no pages. Needs ports 8000 and 8080; the tool's binary as
// argument.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, service_origin, start_preview, top, watch } from './browser.mjs';

const tool = process.argv[2];
const front_end = 'http://localhost:8080/';
let browser, scratch;
before(async () => {
  scratch = mkdtempSync(join(tmpdir(), 'vitae-preview-'));
  browser = await launch({ locale: 'en-US' });
});
after(async () => {
  await browser?.close();
  rmSync(scratch, { recursive: true, force: true });
});

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const full_name = async () => (await (await fetch(`${service_origin}/info/1`)).json())[0].full_name;

test('the open page follows the saves of the file, and the stop leaves nothing', async (t) => {
  const site = join(scratch, 'site.yaml');
  copyFileSync(join(top, 'content/demo.yaml'), site);
  const demo = readFileSync(site, 'utf8');
  const name = demo.match(/^ {2}full_name: (.*)$/m)[1];
  const preview = await start_preview(tool, site);
  const output = preview.output();
  const pages = output.match(/rendered into (\S+)\)/)[1];
  const cluster = output.match(/a throwaway cluster in (\S+)/)[1];
  const postmaster = Number(readFileSync(join(cluster, 'data/postmaster.pid'), 'utf8').split('\n')[0]);
  let page, stopped = false;
  try {
    page = await browser.context.newPage();
    const problems = watch(page);
    await page.goto(new URL('/fr/', front_end).href);
    assert.equal(await page.locator('h1').textContent(), name);

    // Saved as many editors save: a new file renamed over the old one.
    const save = (text) => {
      writeFileSync(`${site}.new`, text);
      renameSync(`${site}.new`, site);
    };
    const renamed = demo.replace(`full_name: ${name}`, 'full_name: Grace Hopper');
    let reloaded = page.waitForEvent('load', { timeout: 20_000 });
    const saved = Date.now();
    save(renamed);
    await reloaded;
    t.diagnostic(`the page reloaded ${Date.now() - saved} ms after the save`);
    assert.equal(await page.locator('h1').textContent(), 'Grace Hopper');
    assert.equal(await full_name(), 'Grace Hopper', 'the service reads what the page shows');

    // Written in place with a key the file does not have: the banner names the first problem, over the
    // last good page, which does not reload; the service keeps it too.
    writeFileSync(site, renamed.replace(/^profile:/m, 'profil:'));
    const banner = page.locator('#vitae-preview-problem');
    await banner.waitFor({ timeout: 20_000 });
    assert.match(await banner.textContent(), new RegExp(`The first: ${escaped(site)}:\\d+:\\d+: profil`));
    assert.equal(await page.locator('h1').textContent(), 'Grace Hopper');
    assert.equal(await full_name(), 'Grace Hopper');
    assert.match(preview.output(), new RegExp(`${escaped(site)}:\\d+:\\d+: profil`));
    // A page opened meanwhile shows the banner from the start.
    const late = await browser.context.newPage();
    await late.goto(front_end);
    await late.locator('#vitae-preview-problem').waitFor({ timeout: 20_000 });
    await late.close();

    // Fixed as it was: nothing to reload, the banner goes.
    save(renamed);
    await banner.waitFor({ state: 'detached', timeout: 20_000 });
    assert.equal(await page.locator('h1').textContent(), 'Grace Hopper');

    // The pages on disk are the published ones: the preview's script is only in what its server sends.
    for (const file of ['index.html', 'fr/index.html']) {
      const html = readFileSync(join(pages, file), 'utf8');
      assert.doesNotMatch(html, /vitae-preview|EventSource/, file);
      assert.match(await (await fetch(new URL(file, front_end))).text(), /vitae-preview\/live\.js/, file);
    }

    reloaded = page.waitForEvent('load', { timeout: 20_000 });
    save(demo);
    await reloaded;
    assert.equal(await page.locator('h1').textContent(), name);
    // (The event stream that a reload ends is a request cut short, not a problem.)
    assert.deepEqual(problems.filter((p) => !/\/\.vitae-preview\/events net::ERR_ABORTED$/.test(p)), []);
    await page.close();
    page = null;

    assert.equal(await preview.stop(), 0, preview.output());
    stopped = true;
  } finally {
    await page?.close();
    if (!stopped) await preview.stop({ group: true });
  }
  // No process of its session (the page server is the preview itself; the service runs in the session): on
  // this shared machine another program may take the ports at once, so they say nothing.
  const left = spawnSync('ps', ['-o', 'pid=,args=', '-s', String(preview.pid)], { encoding: 'utf8' }).stdout;
  assert.equal(left.trim(), '', 'a process of the preview is left');
  // Gone, or a zombie that its new parent has yet to collect: pg_ctl waits for the pid file only.
  const running = () => {
    try {
      return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${postmaster}/stat`, 'utf8'));
    } catch {
      return false;
    }
  };
  for (let i = 0; i < 50 && running(); i++) await new Promise((done) => setTimeout(done, 100));
  assert.ok(!running(), 'the cluster runs still');
  assert.ok(!existsSync(cluster), `${cluster} is left`);
  assert.ok(!existsSync(pages), `${pages} is left`);
});
