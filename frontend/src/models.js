// The installed models as the pages list them: id, size in bytes, recipe.
import { call } from './bridge.js';

// Rejects with the LLM server's error when it cannot say which models it
// has (it is installed but down, or busy past the deadline).
export async function listInstalled() {
  const models = await call('ListLemonadeModels');
  return (models ?? []).map((m) => ({ name: m.id, size: Math.round((m.size ?? 0) * 1e9), recipe: m.recipe }));
}

// The same, a failure counting as none: for the pickers, which only leave
// out what is installed.
export async function installedModels() {
  try {
    return await listInstalled();
  } catch {
    return [];
  }
}

// IsModelInstalled, a failing call counting as "not installed".
export async function isInstalled(model) {
  try {
    return Boolean(await call('IsModelInstalled', model));
  } catch {
    return false;
  }
}
