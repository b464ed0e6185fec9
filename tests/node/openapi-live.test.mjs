// Every live answer of the demo, checked against docs/openapi.yaml: status, content type, body schema and
// the header fields the document marks as always present. Needs the demo on port 8000.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import YAML from 'yaml';
import Ajv2020 from 'ajv/dist/2020.js';

const base = process.env.VITAE_BASE ?? 'http://127.0.0.1:8000';
const doc = YAML.parse(readFileSync(new URL('../../docs/openapi.yaml', import.meta.url), 'utf8'));

// The document's schemas under one id, so that its "#/components/schemas/X" references resolve.
const rebase = (value) =>
  JSON.parse(JSON.stringify(value).replaceAll('"#/components/schemas/', '"urn:vitae:openapi#/$defs/'));
const ajv = new Ajv2020({ strict: true, allErrors: true });
ajv.addFormat('int32', {
  type: 'number',
  validate: (n) => Number.isInteger(n) && n >= -(2 ** 31) && n < 2 ** 31,
});
ajv.addFormat('date', true); // the pattern checks dates: years beyond 9999 are signed, which "date" refuses
ajv.addSchema({ $id: 'urn:vitae:openapi', $defs: rebase(doc.components.schemas) });

const resolve = (item) =>
  item.$ref ? item.$ref.split('/').slice(1).reduce((node, key) => node[key], doc) : item;

function operationFor(path) {
  for (const [template, item] of Object.entries(doc.paths)) {
    const pattern = new RegExp('^' + template.replace(/\{[^}]+\}/g, '[^/]+') + '$');
    if (pattern.test(path)) return { template, operation: item.get };
  }
  return null;
}

// The documented response for a request, or null when the document does not cover it.
function documented(method, path, status) {
  const found = operationFor(path);
  if (status === 404 && !found) return doc.components.responses.NotFound;
  if (status === 405 && found && method !== 'GET') return doc.components.responses.MethodNotAllowed;
  const response = found?.operation.responses[String(status)];
  return response ? resolve(response) : null;
}

async function check(method, path, status) {
  const origin = 'http://front.example:5173';
  const answer = await fetch(base + path, { method, headers: { origin } });
  const body = await answer.text();
  assert.equal(answer.status, status, `${method} ${path}: ${body}`);
  const described = documented(method, path, answer.status);
  assert.ok(described, `${method} ${path}: status ${answer.status} is not documented`);

  for (const [name, header] of Object.entries(described.headers ?? {})) {
    const h = resolve(header);
    if (h.required) assert.ok(answer.headers.has(name), `${method} ${path}: no ${name}`);
    if (h.schema?.const) assert.equal(answer.headers.get(name), h.schema.const, name);
  }
  assert.equal(answer.headers.get('access-control-allow-origin'), origin);

  const types = Object.keys(described.content ?? {});
  if (types.length === 0) {
    assert.equal(body, '', `${method} ${path}: a body where none is documented`);
    return;
  }
  assert.deepEqual([answer.headers.get('content-type')], types, `${method} ${path}`);
  const value = types[0] === 'application/json' ? JSON.parse(body) : body;
  const validate = ajv.compile(rebase(described.content[types[0]].schema));
  assert.ok(validate(value), `${method} ${path}: ${ajv.errorsText(validate.errors)}\n${body}`);
  return value;
}

const ok = [
  '/get_lang_id/en', '/get_lang_id/fr', '/get_lang_id/xx', '/get_lang_id/en%20GB',
  '/hard_skills', '/tags', '/tags/1', '/tags/6', '/tags/999', '/tags/-7',
];
for (const route of ['info', 'education', 'experience', 'project', 'categories', 'getproject_programming']) {
  // Both demo languages, a language without texts, and ids the path still accepts.
  for (const id of ['1', '2', '99', '-1', '+2', '007']) ok.push(`/${route}/${id}`);
}

test('every route answers what the document describes', async () => {
  for (const path of ok) await check('GET', path, 200);
});

test('rejections, unknown paths and other methods are documented answers', async () => {
  const cases = [
    ['GET', '/info/abc', 400],
    ['GET', '/tags/1.5', 400],
    ['GET', '/project/2147483648', 400],
    ['GET', '/education/%FF', 400],
    ['GET', '/get_lang_id/%FF', 400],
    ['GET', '/info/1/', 404],
    ['GET', '/INFO/1', 404],
    ['GET', '/tags/', 404],
    ['POST', '/tags', 405],
    ['DELETE', '/info/1', 405],
    ['PUT', '/nowhere', 404],
  ];
  for (const [method, path, status] of cases) await check(method, path, status);
});

test('the documents aligned by position have matching lengths', async () => {
  const [, groups] = await check('GET', '/hard_skills', 200);
  for (const lang of ['1', '2', '99']) {
    const categories = await check('GET', `/categories/${lang}`, 200);
    assert.equal(categories.length, groups.length);
    // Every demo skill is in a category, so the groups hold every skill once.
    const perSkill = await check('GET', `/getproject_programming/${lang}`, 200);
    assert.equal(perSkill.length, groups.flat().length);
  }
});

test('the schemas refuse what the service must never send', () => {
  const project = ajv.compile(rebase({ $ref: '#/components/schemas/Project' }));
  const good = {
    id: 1, date_done: '+10000-01-02', title: null, description: null, github_link: null, picture_name: null,
    type_project: null, report_link: null, archive_link: null, app_link: null, short_description: null,
  };
  assert.ok(project(good), ajv.errorsText(project.errors));
  const { title, ...missingKey } = good;
  for (const bad of [missingKey, { ...good, id: null }, { ...good, date_done: '2020' }, { ...good, extra: 1 }]) {
    assert.equal(project(bad), false, JSON.stringify(bad));
  }
});
