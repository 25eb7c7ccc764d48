// A database's rows of some recipes read into records, lists and amounts.
import { messageOf } from '../../clients/bridge'
import type { Database } from '../../clients/database'
import { Amount, Fraction } from '../units'
import {
  normalizeIngredientName,
  type Recipe,
  type RecipeIngredient,
  type Row,
  UNIT_SHORTHANDS_TO_LONG,
} from './records'
import { note, sqlInt } from './sql'

/** The recipes of these ids that the database holds, of its connection `db`, with their lists. */
export async function readRecipes(db: Database, iddatabase: number, ids: number[]): Promise<Recipe[]> {
  const found = [...new Set(ids)]
    .sort((a, b) => a - b)
    .map(sqlInt)
    .join(',')
  // One connection serves these in order; sending them together saves round trips. The
  // lists of a key that has no recipe row find no recipe below and are left.
  const [rows, steps, ingredients, tools, tips] = await Promise.all([
    db.fetch(`SELECT * FROM recipes WHERE idrecipe IN (${ids.map(sqlInt).join(', ')})`),
    db.fetch(`SELECT * FROM recipe_steps WHERE idrecipe IN (${found}) ORDER BY idrecipe, position`),
    db.fetch(
      'SELECT recipe_ingredients.*, ingredients.name AS name FROM recipe_ingredients ' +
        'LEFT JOIN ingredients ON ingredients.idingredient = recipe_ingredients.idingredient ' +
        `WHERE idrecipe IN (${found})`,
    ),
    db.fetch(
      'SELECT recipe_tools.idrecipe, recipe_tools.idtool, tools.name FROM recipe_tools ' +
        `LEFT JOIN tools ON tools.idtool = recipe_tools.idtool WHERE idrecipe IN (${found})`,
    ),
    db.fetch(
      'SELECT recipe_tips.idrecipe, recipe_tips.tip FROM recipe_tips ' +
        `WHERE idrecipe IN (${found}) ORDER BY idrecipe, position`,
    ),
  ])
  const recipes = rows.map((row) => readRecipe(iddatabase, row))
  const byId = new Map(recipes.map((r) => [r.idrecipe, r]))
  for (const row of steps)
    byId.get(row.idrecipe as number)?.steps.push({
      idrecipe: row.idrecipe as number,
      position: row.position as number,
      short_desc: (row.short_desc as string | null) ?? null,
      long_desc: (row.long_desc as string | null) ?? null,
      image: (row.idimage as number | null) ?? null,
    })
  for (const row of ingredients) byId.get(row.idrecipe as number)?.ingredients.push(readIngredient(iddatabase, row))
  for (const row of tools) byId.get(row.idrecipe as number)?.requiredTools.push(row.name as string)
  for (const row of tips) byId.get(row.idrecipe as number)?.tips.push(row.tip as string)
  return recipes
}

// (database, recipe, unit) triples already noted: a recipe is read again and again.
const notedUnits = new Set<string>()

function readIngredient(iddatabase: number, row: Row): RecipeIngredient {
  const unit = (row.unit as string | null) ?? null
  const ingredient: RecipeIngredient = {
    idingredient: row.idingredient as number,
    name: normalizeIngredientName((row.name as string | null) ?? ''),
    unit,
  }
  const numer = row.amount_numer as number | null
  const denom = row.amount_denom as number | null
  if (numer && denom) {
    const stored = unit ?? ''
    const unitName = Object.hasOwn(UNIT_SHORTHANDS_TO_LONG, stored) ? UNIT_SHORTHANDS_TO_LONG[stored] : stored
    try {
      ingredient.amount = new Amount(new Fraction(numer, denom), unitName)
    } catch (e) {
      // One odd unit word must not cost the whole page: show the line without an amount.
      const key = JSON.stringify([iddatabase, row.idrecipe, stored])
      if (!notedUnits.has(key)) {
        notedUnits.add(key)
        note(
          `ingredient '${ingredient.name}' of recipe ${String(row.idrecipe)}: ` +
            `amount ${numer}/${denom} '${stored}' left out: ${messageOf(e)}`,
        )
      }
    }
  }
  return ingredient
}

function readRecipe(iddatabase: number, row: Row): Recipe {
  const min = (row.estimated_time_min as number | null) ?? null
  const max = (row.estimated_time_max as number | null) ?? null
  return {
    iddatabase,
    idrecipe: row.idrecipe as number,
    name: row.name as string,
    subtitle: (row.subtitle as string | null) ?? null,
    description: (row.description as string | null) ?? null,
    ...(min !== null || max !== null ? { estimatedTime: { min, max } } : {}),
    calories: (row.calories as number | null) ?? null,
    thumbnail: (row.thumbnail as number | null) ?? null,
    importedPath: (row.imported_path as string | null) ?? null,
    steps: [],
    ingredients: [],
    requiredTools: [],
    tips: [],
  }
}
