// A recipe written into the main database in one transaction, and taken out again.
import { messageOf } from '../../clients/bridge'
import type { Database } from '../../clients/database'
import { settledAll } from '../../clients/settled'
import { sqliteStr } from '../search'
import { BEFORE_INDEX_CHANGE, afterIndexChange, searchCacheOf } from '../searchCache'
import type { ImageRecord, NewRecipe } from './records'
import { note, quotedName, sqlInt, sqlRows } from './sql'

// The connection is the database's only one, so the statements between BEGIN and COMMIT are this
// recipe's: a failure rolls them back, and a process killed midway leaves an open transaction that
// SQLite drops on the next open. Otherwise a later import would skip the half-written recipe.
export async function addRecipe(db: Database, recipe: NewRecipe): Promise<void> {
  const images: ImageRecord[] = []
  await db.execute('BEGIN IMMEDIATE')
  // The search cache grows with the index in this transaction; failing, it is only left behind.
  const cached =
    (await searchCacheOf(db).usable()) &&
    (await db.execute(BEFORE_INDEX_CHANGE).then(
      () => true,
      () => false,
    ))
  try {
    await insertRecipeImages(db, recipe, images)
    await insertTools(db, recipe)
    await insertIngredients(db, recipe)
    await insertRecipe(db, recipe)
    await settledAll([
      insertRecipeIngredients(db, recipe),
      insertRecipeTips(db, recipe),
      insertRecipeTools(db, recipe),
      insertRecipeSteps(db, recipe),
    ])
    await insertIntoRecipeIndex(db, recipe)
    if (cached)
      await db.execute(afterIndexChange()).catch((e: unknown) => note(`search cache: left behind: ${messageOf(e)}`))
    await db.execute('COMMIT')
    // The new row joins the search cache in a step of its own.
    if (cached) void searchCacheOf(db).build()
  } catch (e) {
    await db
      .execute('ROLLBACK')
      .catch((why: unknown) => note(`could not roll back the recipe '${recipe.name}': ${messageOf(why)}`))
    delete recipe.idrecipe
    for (const image of images) delete image.idimage
    throw e
  }
}

export async function removeRecipe(db: Database, idrecipe: number): Promise<void> {
  await db.execute('DELETE FROM recipes_index WHERE idrecipe = ? AND iddatabase = ?', [idrecipe, 0])
  const recipeRows = await db.fetch('SELECT thumbnail FROM recipes WHERE idrecipe = ?', [idrecipe])
  if (recipeRows.length === 0) return
  const stepRows = await db.fetch('SELECT idimage FROM recipe_steps WHERE idrecipe = ?', [idrecipe])
  const imageIds = [recipeRows[0].thumbnail, ...stepRows.map((r) => r.idimage)].filter((id) => id != null)
  await deleteRecipeRows(db, idrecipe, imageIds)
}

async function insertImage(db: Database, image: ImageRecord, written: ImageRecord[]): Promise<void> {
  const { lastInsertId } = await db.execute('INSERT INTO images (kind, width, height, data) VALUES (?, ?, ?, ?)', [
    image.kind,
    image.width,
    image.height,
    image.data,
  ])
  image.idimage = lastInsertId
  written.push(image)
}

async function insertRecipeImages(db: Database, recipe: NewRecipe, written: ImageRecord[]): Promise<void> {
  await settledAll(recipe.steps.flatMap((step) => (step.image ? [insertImage(db, step.image, written)] : [])))
  if (recipe.thumbnail) await insertImage(db, recipe.thumbnail, written)
}

async function insertNames(db: Database, table: 'tools' | 'ingredients', names: string[]): Promise<void> {
  if (names.length === 0) return
  await db.execute(`INSERT OR IGNORE INTO ${table} (name) VALUES ${sqlRows(names.map((n) => [quotedName(n)]))}`)
}

function insertTools(db: Database, recipe: NewRecipe): Promise<void> {
  return insertNames(db, 'tools', recipe.requiredTools)
}

function insertIngredients(db: Database, recipe: NewRecipe): Promise<void> {
  return insertNames(
    db,
    'ingredients',
    recipe.ingredients.map((i) => i.name),
  )
}

async function insertRecipe(db: Database, recipe: NewRecipe): Promise<void> {
  const { lastInsertId } = await db.execute(
    'INSERT INTO recipes (name, subtitle, description, estimated_time_max, estimated_time_min, calories, thumbnail, imported_path) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
    [
      recipe.name,
      recipe.subtitle ?? null,
      recipe.description ?? null,
      recipe.estimatedTime?.max || null,
      recipe.estimatedTime?.min || null,
      recipe.calories ?? null,
      recipe.thumbnail?.idimage || null,
      recipe.importedPath || null,
    ],
  )
  recipe.idrecipe = lastInsertId
}

/** Name (lower case, trimmed) → id, for the names just written. */
async function lookUpIds(db: Database, table: 'tools' | 'ingredients', names: string[]): Promise<Map<string, number>> {
  const idColumn = table === 'tools' ? 'idtool' : 'idingredient'
  const rows = await db.fetch(`SELECT * FROM ${table} WHERE name IN (${names.map(quotedName).join(', ')})`)
  const ids = new Map(rows.map((r) => [r.name as string, r[idColumn] as number]))
  return new Map(
    names.map((name) => {
      const id = ids.get(name.trim().toLowerCase())
      if (id === undefined) throw new Error(`Unexpected: no ${table} row for '${name}'.`)
      return [name.trim().toLowerCase(), id]
    }),
  )
}

async function insertRecipeIngredients(db: Database, recipe: NewRecipe): Promise<void> {
  if (recipe.ingredients.length === 0) return
  const ids = await lookUpIds(
    db,
    'ingredients',
    recipe.ingredients.map((i) => i.name),
  )
  const idrecipe = sqlInt(recipe.idrecipe)
  const rows = recipe.ingredients.map((ingredient) => {
    const fraction = ingredient.amount?.toFraction()
    return [
      idrecipe,
      sqlInt(ids.get(ingredient.name.trim().toLowerCase())),
      fraction && fraction.n !== 0 ? sqlInt(fraction.n) : 'NULL',
      fraction ? sqlInt(fraction.d) : 'NULL',
      sqliteStr(ingredient.unit ?? ''),
    ]
  })
  await db.execute(
    `INSERT INTO recipe_ingredients (idrecipe, idingredient, amount_numer, amount_denom, unit) VALUES ${sqlRows(rows)}`,
  )
}

async function insertRecipeTips(db: Database, recipe: NewRecipe): Promise<void> {
  if (recipe.tips.length === 0) return
  const idrecipe = sqlInt(recipe.idrecipe)
  const rows = recipe.tips.map((tip, i) => [idrecipe, sqliteStr(tip), String(i)])
  await db.execute(`INSERT INTO recipe_tips (idrecipe, tip, position) VALUES ${sqlRows(rows)}`)
}

async function insertRecipeTools(db: Database, recipe: NewRecipe): Promise<void> {
  if (recipe.requiredTools.length === 0) return
  const ids = await lookUpIds(db, 'tools', recipe.requiredTools)
  const idrecipe = sqlInt(recipe.idrecipe)
  const rows = recipe.requiredTools.map((tool) => [idrecipe, sqlInt(ids.get(tool.trim().toLowerCase()))])
  await db.execute(`INSERT INTO recipe_tools (idrecipe, idtool) VALUES ${sqlRows(rows)}`)
}

async function insertRecipeSteps(db: Database, recipe: NewRecipe): Promise<void> {
  if (recipe.steps.length === 0) return
  const idrecipe = sqlInt(recipe.idrecipe)
  const rows = recipe.steps.map((step, i) => [
    idrecipe,
    sqliteStr(step.short_desc),
    sqliteStr(step.long_desc),
    step.image?.idimage ? sqlInt(step.image.idimage) : 'NULL',
    String(i),
  ])
  await db.execute(
    `INSERT INTO recipe_steps (idrecipe, short_desc, long_desc, idimage, position) VALUES ${sqlRows(rows)}`,
  )
}

async function insertIntoRecipeIndex(db: Database, recipe: NewRecipe): Promise<void> {
  const indexText = [recipe.subtitle, recipe.description, ...recipe.tips, ...recipe.steps.map((s) => s.long_desc)]
    .map((part) => part ?? '')
    .join(' ')
  const ingredientText = recipe.ingredients.map((i) => i.name).join(' ')
  await db.execute('INSERT INTO recipes_index VALUES (?, ?, ?, ?, ?)', [
    recipe.idrecipe,
    0,
    recipe.name,
    indexText,
    ingredientText,
  ])
}

async function deleteRecipeRows(db: Database, idrecipe: number | undefined, imageIds: unknown[]): Promise<void> {
  if (idrecipe !== undefined) {
    await settledAll(
      ['recipe_ingredients', 'recipe_tools', 'recipe_tips', 'recipe_steps'].map((table) =>
        db.execute(`DELETE FROM ${table} WHERE idrecipe = ?`, [idrecipe]),
      ),
    )
    await db.execute('DELETE FROM recipes WHERE idrecipe = ?', [idrecipe])
  }
  if (imageIds.length > 0 || idrecipe !== undefined)
    await db.execute(`DELETE FROM images WHERE idimage IN (${imageIds.map(sqlInt).join(',')})`)
}
