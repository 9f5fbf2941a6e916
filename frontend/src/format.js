// Pure text rules of the pages: percentages in progress lines, cut
// lines, size labels and option texts.

// The first number followed by optional white space and "%", capped at
// 100; null when the line has none.
export function percentOf(line) {
  const m = /(\d+(?:\.\d+)?)\s*%/.exec(line);
  if (!m) return null;
  return Math.min(100, Number(m[1]));
}

export const hasPercent = (line) => /\d\s*%/.test(line);

// A line longer than `max` characters, cut to `max` and "…".
export function cutLine(line, max = 120) {
  const chars = [...line];
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : line;
}

const hasSizeLabel = (entry) => Boolean(entry && entry.sizeLabel && entry.sizeLabel !== '—');

export const catalogEntry = (catalog, id) => catalog.find((e) => e.tag === id);

// The catalog's size label of the model, or '' when it does not know it.
export function sizeLabelOf(catalog, id) {
  const entry = catalogEntry(catalog, id);
  return hasSizeLabel(entry) ? entry.sizeLabel : '';
}

// " (" + size label + ")" when the catalog knows the model's size.
export function sizeSuffix(catalog, id) {
  const label = sizeLabelOf(catalog, id);
  return label ? ` (${label})` : '';
}

// The pull picker's and model list's label for a catalog entry.
export function catalogOptionText(entry) {
  if (!hasSizeLabel(entry)) return entry.displayName;
  return `${entry.displayName} (${entry.sizeLabel.replace(/\s+(?=gb)/i, '')})`;
}

export const isFullAgentModel = (catalog, id) => Boolean(catalogEntry(catalog, id)?.fullAgentOK);

// Installed size in GB with one decimal.
export const installedGB = (bytes) => (bytes / 1e9).toFixed(1);
