// The installed models as the pages list them: id, size in bytes, recipe.
import { call } from './bridge.js';

export async function installedModels() {
  try {
    const models = await call('ListLemonadeModels');
    return (models ?? []).map((m) => ({ name: m.id, size: Math.round((m.size ?? 0) * 1e9), recipe: m.recipe }));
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
