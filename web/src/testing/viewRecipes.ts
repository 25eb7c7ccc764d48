import type { Recipe } from '../data/recipes'

// A recipe as the views get it: a name and nothing more, but for what `changes` gives.
export const viewRecipe = (changes: Partial<Recipe> = {}): Recipe => ({
  iddatabase: 0,
  idrecipe: 1,
  name: 'A recipe',
  subtitle: null,
  description: null,
  calories: null,
  thumbnail: null,
  importedPath: null,
  steps: [],
  ingredients: [],
  requiredTools: [],
  tips: [],
  ...changes,
})
