// What the page keeps while it lives: the model catalog (ModelEntry
// records), loaded at start-up and replaced by a refreshed one.
export const state = { catalog: [] };
