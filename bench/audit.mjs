// The work of bench/audit, inside its `pg-sandbox run`: renders the sites, serves each on an ephemeral
// loopback port, runs Lighthouse's command line on each page and writes bench/audit.md.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { new_database, quiet_chromium, rendered, top } from '../tests/node/browser.mjs';

const tool = process.argv[2];
const chromium = process.env.CHROMIUM ?? '/usr/bin/chromium';
const lighthouse = join(top, 'tests/node/node_modules/lighthouse');
const categories = ['performance', 'accessibility', 'best-practices', 'seo'];
const scratch = mkdtempSync(join(tmpdir(), 'vitae-audit-'));

const sites = [
  { name: 'demo (content/demo.yaml), /', site: join(top, 'content/demo.yaml'), database: process.env.DATABASE_URL },
  { name: 'right to left (tests/node/fixtures/rtl.yaml), /', site: join(top, 'tests/node/fixtures/rtl.yaml'),
    database: new_database('rtl') },
];
// Chromium's sandbox cannot run as root; elsewhere it stays on.
const flags = ['--headless=new', ...quiet_chromium, ...(process.getuid() === 0 ? ['--no-sandbox'] : [])];

const rows = [];
const lost = [];
try {
  for (const s of sites) {
    const site = await rendered(tool, { site: s.site, database: s.database });
    try {
      const report = join(scratch, 'report.json');
      // Not spawnSync: the static server answering Lighthouse's browser runs in this process.
      const run = await new Promise((done) => {
        let stderr = '';
        const child = spawn(process.execPath, [join(lighthouse, 'cli/index.js'), site.url('/'),
          `--only-categories=${categories.join(',')}`, '--output=json', `--output-path=${report}`, '--quiet',
          `--chrome-flags=${flags.join(' ')}`], { env: { ...process.env, CHROME_PATH: chromium } });
        child.stderr.on('data', (chunk) => { stderr += chunk; });
        child.on('exit', (status) => done({ status, stderr }));
      });
      if (run.status !== 0) throw new Error(`lighthouse failed on ${s.name}: ${run.stderr}`);
      const result = JSON.parse(readFileSync(report, 'utf8'));
      rows.push([s.name, ...categories.map((c) => Math.round(result.categories[c].score * 100))]);
      for (const c of categories) {
        for (const ref of result.categories[c].auditRefs) {
          const audit = result.audits[ref.id];
          if (ref.weight > 0 && audit.score !== null && audit.score < 1) {
            lost.push(`- ${s.name}, ${result.categories[c].title}: \`${ref.id}\` ${audit.title}` +
              `${audit.displayValue ? ` (${audit.displayValue})` : ''}, score ${audit.score}` +
              `${audit.explanation ? `: ${audit.explanation}` : ''}` +
              (audit.details?.items ?? []).slice(0, 5).map((i) => `\n  - ${JSON.stringify(i)}`).join(''));
          }
        }
      }
      if (!rows.lighthouse) rows.lighthouse = result.lighthouseVersion;
    } finally {
      site.close();
    }
  }
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const version = execFileSync(chromium, ['--version'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
const table = [
  '| page | Performance | Accessibility | Best Practices | SEO |',
  '|---|---:|---:|---:|---:|',
  ...rows.map((r) => `| ${r.join(' | ')} |`),
];
const text = `# Lighthouse audit of the rendered page

\`make audit\` (bench/audit): Lighthouse ${rows.lighthouse} with its default settings (a phone, simulated
throttling) on ${version}, each page rendered by vitae-content and served from loopback by a static server.
Goal: 100 in every column.

${table.join('\n')}

${lost.length ? `Audits that cost points:\n\n${lost.join('\n')}` : 'No audit cost a point.'}
`;
writeFileSync(join(top, 'bench/audit.md'), text);
process.stdout.write(text);
