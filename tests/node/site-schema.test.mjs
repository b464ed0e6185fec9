// docs/site.schema.json, which editors check site files with, agrees with vitae-content: the files the tool
// reads and writes pass it, and the mistakes check reports fail it. Takes the tool's path as its argument.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import YAML from 'yaml';
import Ajv from 'ajv';

const tool = process.argv[2];
const source = (path) => new URL('../../' + path, import.meta.url);
const schema = JSON.parse(readFileSync(source('docs/site.schema.json'), 'utf8'));
const validate = new Ajv({ strict: true, allErrors: true, allowUnionTypes: true }).compile(schema);
const errors = (text) => (validate(YAML.parse(text)) ? [] : validate.errors.map((e) => `${e.instancePath} ${e.message}`));

test('the demo, the README example and a converted JSON Resume pass', () => {
  const readme = readFileSync(source('README.md'), 'utf8');
  const example = readme.slice(readme.indexOf('```yaml\n# yaml-language-server') + 8);
  const converted = execFileSync(tool, ['from-jsonresume',
    '--lang', 'en', source('tests/fixtures/jsonresume/en.json').pathname,
    '--lang', 'fr', source('tests/fixtures/jsonresume/fr.json').pathname], { stdio: ['ignore', 'pipe', 'ignore'] });
  for (const [name, text] of [['demo', readFileSync(source('content/demo.yaml'), 'utf8')],
    ['README', example.slice(0, example.indexOf('```'))], ['converted', converted.toString()],
    ['keys', 'languages:\n  - {url_name: en, lang: E, icon_alpha: gb, level: N}\nprofile: {}\n' +
      'categories:\n  - name: a\n    skills: [{key: pg, skill: PostgreSQL}]\nskills:\n  - {key: 7, skill: Go}\n' +
      'projects:\n  - tags: [pg, 7]\n']]) {
    assert.deepEqual(errors(text), [], name);
  }
});

test('what check refuses, the schema refuses', () => {
  const language = 'languages:\n  - {url_name: en, lang: English, icon_alpha: gb, level: Native}\n';
  const cases = [
    ['a typo', 'profile:\n  emial: a@example.org\n'],
    ['a required field missing', 'languages:\n  - {url_name: en, lang: English, icon_alpha: gb}\n'],
    ['a date of another form', language + 'education:\n  - start_year: 12/2019\n'],
    ['a list for a text', 'profile:\n  email: [a, b]\n'],
    ['a tag given twice', 'projects:\n  - tags: [C, C]\n'],
    ['an id out of range', 'projects:\n  - id: 2147483648\n'],
    ['a url_name that is no path segment', 'languages:\n  - {url_name: "..", lang: E, icon_alpha: gb, level: N}\n'],
    ['a key without the skill\'s name', 'skills:\n  - {key: pg, icon: postgresql}\n'],
    ['an empty key', 'categories:\n  - name: a\n    skills: [{key: "", skill: Go}]\n'],
  ];
  for (const [name, text] of cases) assert.notDeepEqual(errors(text), [], name);
});
