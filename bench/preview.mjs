// make bench-preview: how long `vitae-content preview` takes from a save of the demo's site file to the page
// open in Chromium showing it. SAVES saves (default 20), each a new file renamed over the old one as editors
// save, changing the profile's name back and forth, one at a time; for each, the time until the preview
// printed its "published" line, until the page's load event after the reload, and the preview's own figure
// for check, publish and render. Needs ports 8000 and 8080. Writes bench/preview.md.
import { copyFileSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, start_preview, top } from '../tests/node/browser.mjs';

const tool = process.argv[2] ?? join(top, 'build/vitae-content');
const saves = Number(process.env.SAVES ?? 20);
const scratch = mkdtempSync(join(tmpdir(), 'vitae-preview-bench-'));
const site = join(scratch, 'site.yaml');
copyFileSync(join(top, 'content/demo.yaml'), site);
const demo = readFileSync(site, 'utf8');
const name = demo.match(/^ {2}full_name: (.*)$/m)[1];
const pause = (ms) => new Promise((done) => setTimeout(done, ms));

const preview = await start_preview(tool, site);
const browser = await launch({ locale: 'en-US' });
const rows = [];
try {
  const page = await browser.context.newPage();
  await page.goto('http://localhost:8080/');
  for (let i = 1; i <= saves; i++) {
    const shown = i % 2 ? `Grace Hopper ${i}` : name;
    const lines = preview.output().split('\n').length;
    const loaded = page.waitForEvent('load', { timeout: 10_000 });
    writeFileSync(`${site}.new`, demo.replace(`full_name: ${name}`, `full_name: ${shown}`));
    const saved = performance.now();
    renameSync(`${site}.new`, site);
    let published;
    while (!published) {
      const line = preview.output().split('\n').slice(lines - 1).find((l) => / published /.test(l));
      if (line) published = { at: performance.now(), own: Number(line.match(/in (\d+) ms/)[1]) };
      else await pause(2);
    }
    await loaded;
    const reloaded = performance.now();
    if ((await page.locator('h1').textContent()) !== shown) throw new Error(`save ${i}: the page shows another name`);
    rows.push({ published: published.at - saved, reloaded: reloaded - saved, own: published.own });
    await pause(200);
  }
} finally {
  await browser.close();
  await preview.stop();
  rmSync(scratch, { recursive: true, force: true });
}

const sorted = (key) => rows.map((r) => r[key]).sort((a, b) => a - b);
const at = (values, q) => values[Math.min(values.length - 1, Math.floor(q * values.length))];
const line = (what, key) => {
  const v = sorted(key);
  return `| ${what} | ${Math.round(at(v, 0.5))} | ${Math.round(at(v, 0.9))} | ${Math.round(v[v.length - 1])} |`;
};
const report = `# vitae-content preview: from a save to the page

\`make bench-preview\` (bench/preview.mjs): ${saves} saves of content/demo.yaml, each a file renamed over the
old one, the profile's name changed back and forth, with the page open in Chromium (headless). Times in ms
from the rename; goal: the page shows the save within 1,000 ms.

| step | median | 90th percentile | most |
|---|---:|---:|---:|
${line('the preview checked, published and rendered it (its own figure)', 'own')}
${line('its "published" line printed', 'published')}
${line('the open page reloaded, showing the save', 'reloaded')}
`;
writeFileSync(join(top, 'bench/preview.md'), report);
process.stdout.write(report);
