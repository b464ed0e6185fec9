// Every live answer of the demo, checked against docs/openapi.yaml: status, content type, body schema and
// the header fields the document marks as always present, for GET, HEAD, preflights and the engine's own
// answers. Needs the demo on port 8000.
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

function pathItemFor(path) {
  for (const [template, item] of Object.entries(doc.paths)) {
    const pattern = new RegExp('^' + template.replace(/\{[^}]+\}/g, '[^/]+') + '$');
    if (pattern.test(path)) return item;
  }
  return null;
}

// The documented response for a request, or null when the document does not cover it. A path outside
// the routes has no operation: 404, or a preflight; another method on a route's path is GET's 405.
function documented(method, path, status) {
  const item = pathItemFor(path);
  if (!item && method === 'OPTIONS') return status === 200 ? doc.components.responses.Preflight : null;
  if (!item) return status === 404 ? doc.components.responses.NotFound : null;
  const operation = item[method.toLowerCase()];
  const response = operation ? operation.responses[String(status)] : status === 405 && item.get.responses['405'];
  return response ? resolve(response) : null;
}

async function check(method, path, status, headers = {}) {
  const origin = 'http://front.example:5173';
  const answer = await fetch(base + path, { method, headers: { origin, ...headers } });
  const body = await answer.text();
  const shown = path.length > 100 ? path.slice(0, 100) + '…' : path;
  assert.equal(answer.status, status, `${method} ${shown}: ${body}`);
  const described = documented(method, path, answer.status);
  assert.ok(described, `${method} ${shown}: status ${answer.status} is not documented`);

  for (const [name, header] of Object.entries(described.headers ?? {})) {
    const h = resolve(header);
    if (h.required) assert.ok(answer.headers.has(name), `${method} ${shown}: no ${name}`);
    if (h.schema?.const) assert.equal(answer.headers.get(name), h.schema.const, name);
    if (h.schema?.pattern) assert.match(answer.headers.get(name), new RegExp(h.schema.pattern), name);
  }
  // The engine's own answers carry no CORS fields, and say so by listing none.
  const cors = 'access-control-allow-origin' in (described.headers ?? {});
  assert.equal(answer.headers.get('access-control-allow-origin'), cors ? origin : null, `${method} ${shown}`);

  const types = Object.keys(described.content ?? {});
  if (types.length === 0) {
    assert.equal(body, '', `${method} ${shown}: a body where none is documented`);
    return answer;
  }
  assert.deepEqual([answer.headers.get('content-type')], types, `${method} ${shown}`);
  const value = types[0] === 'application/json' ? JSON.parse(body) : body;
  const validate = ajv.compile(rebase(described.content[types[0]].schema));
  assert.ok(validate(value), `${method} ${shown}: ${ajv.errorsText(validate.errors)}\n${body}`);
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
    ['HEAD', '/info/abc', 400],
    ['HEAD', '/tags/', 404],
    ['GET', '/info/' + '1'.repeat(70_000), 414],
    ['OPTIONS', '/tags/' + '1'.repeat(70_000), 414],
  ];
  for (const [method, path, status] of cases) await check(method, path, status);
  const fields = Object.fromEntries(Array.from({ length: 101 }, (_, i) => [`x-field-${i}`, 'v']));
  await check('GET', '/hard_skills', 431, fields);
});

test('HEAD answers what GET would, without the body', async () => {
  for (const path of ['/get_lang_id/fr', '/hard_skills', '/project/1', '/tags/6']) {
    const head = await check('HEAD', path, 200);
    const get = await fetch(base + path);
    assert.equal(head.headers.get('content-length'), String((await get.arrayBuffer()).byteLength), path);
  }
});

test('a preflight on any path allows what it asks for', async () => {
  const asked = { 'access-control-request-method': 'GET', 'access-control-request-headers': 'x-requested-with' };
  for (const path of ['/info/1', '/info/abc', '/tags', '/nowhere']) {
    const answer = await check('OPTIONS', path, 200, asked);
    assert.equal(answer.headers.get('access-control-allow-methods'), 'GET', path);
    assert.equal(answer.headers.get('access-control-allow-headers'), 'x-requested-with', path);
  }
});

// scripts/api-examples --check keeps them equal to the live answers; here each must be there and fit.
test('every route shows an example of its document, and it fits the schema', () => {
  for (const [template, item] of Object.entries(doc.paths)) {
    const media = item.get.responses['200'].content['application/json'];
    assert.ok(media.example !== undefined, `${template}: no example`);
    const validate = ajv.compile(rebase(media.schema));
    assert.ok(validate(media.example), `${template}: ${ajv.errorsText(validate.errors)}`);
  }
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
