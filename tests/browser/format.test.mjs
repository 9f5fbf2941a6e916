// The pages' text rules: percentages in progress lines, cut lines, size
// labels in option texts and suffixes, and markup escaping.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHTML } from '../../frontend/src/dom.js';
import { catalogOptionText, cutLine, hasPercent, installedGB, percentOf, sizeLabelOf, sizeSuffix } from '../../frontend/src/format.js';


test('percentages: the first number before a percent sign, capped at 100', () => {
  for (const [line, want] of [
    ['Downloading model.gguf:  47%', 47],
    ['150% done', 100],
    ['12 % of 3 files, 80%', 12],
    ['Downloaded 40.5% (2.4 of 5.9 MB)', 40.5],
    ['Pulling Qwen3.5-2B-GGUF (standin/Qwen3.5-2B-GGUF:Q4_K_M)', null],
    ['100%', 100],
  ]) {
    assert.equal(percentOf(line), want, line);
    assert.equal(hasPercent(line), want !== null, line);
  }
});

test('a long line shows as 120 characters and an ellipsis', () => {
  assert.equal(cutLine('x'.repeat(200)), `${'x'.repeat(120)}…`);
  assert.equal(cutLine('x'.repeat(120)), 'x'.repeat(120));
  assert.equal(cutLine('é'.repeat(121)), `${'é'.repeat(120)}…`);
});

test('size labels: the blank before GB goes, a missing size shows nothing', () => {
  const catalog = [
    { tag: 'A-GGUF', displayName: 'A 4B', sizeLabel: '~4 GB' },
    { tag: 'B-GGUF', displayName: 'B', sizeLabel: '—' },
    { tag: 'C-GGUF', displayName: 'C', sizeLabel: '11.3  gb' },
  ];
  assert.equal(catalogOptionText(catalog[0]), 'A 4B (~4GB)');
  assert.equal(catalogOptionText(catalog[1]), 'B');
  assert.equal(catalogOptionText(catalog[2]), 'C (11.3gb)');
  assert.equal(sizeSuffix(catalog, 'A-GGUF'), ' (~4 GB)');
  assert.equal(sizeSuffix(catalog, 'B-GGUF'), '');
  assert.equal(sizeSuffix(catalog, 'Z-GGUF'), '');
  assert.equal(sizeLabelOf(catalog, 'A-GGUF'), '~4 GB');
  assert.equal(sizeLabelOf(catalog, 'B-GGUF'), '');
  assert.equal(installedGB(4_020_000_000), '4.0');
});

test('text from outside is escaped before it goes into markup', () => {
  assert.equal(escapeHTML(`<img src=x onerror="a('b')">&`), '&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;&amp;');
  assert.equal(escapeHTML(undefined), '');
});
