// Index build of a registered database through the headless host: the time
// `register` takes for generated databases of growing size (6 steps, 10
// ingredients, 2 tips and 2 tools per recipe), and the per-recipe statement
// it replaced on the smallest one for comparison. Prints the figures; it
// asserts nothing about speed.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, test } from 'vitest'
import { ConnectionsClass, PathProviderClass } from '../web/src/data/connections'
import { RecipeDatabasesStoreClass } from '../web/src/data/databases'
import { useHeadless } from '../web/src/testing/useHeadless'
import { perRecipeIndexStatement } from '../web/src/testing/perRecipeIndex'
import { generateRecipeDatabase } from '../web/src/testing/recipeDatabases'

const SIZES = [1000, 10000, 100000]
const SHAPE = { steps: 6, ingredients: 10, tips: 2, tools: 2 }

const headless = useHeadless()
const folder = mkdtempSync(join(tmpdir(), 'lw-index-bench-'))

afterAll(() => rmSync(folder, { recursive: true, force: true }))

async function freshMain(name: string): Promise<ConnectionsClass> {
  const paths = new PathProviderClass()
  paths.databaseName = join(folder, `${name}.db`)
  const connections = new ConnectionsClass(paths)
  await connections.connectPrimary()
  return connections
}

async function timed(work: () => Promise<unknown>): Promise<number> {
  const t0 = performance.now()
  await work()
  return performance.now() - t0
}

test('index build', async () => {
  const lines = ['index build of a registered database (headless host)']
  for (const recipes of SIZES) {
    const file = join(folder, `bundle-${recipes}.db`)
    const generation = await timed(() => generateRecipeDatabase(file, { recipes, ...SHAPE }))
    const registry = new RecipeDatabasesStoreClass(await freshMain(`main-${recipes}`))
    await registry.init()
    const build = await timed(() => registry.register({ name: 'bench', description: null, relative_path: file }))
    lines.push(
      `  ${recipes.toLocaleString('en').padStart(7)} recipes: ${(build / 1000).toFixed(2)} s ` +
        `(${((build * 1000) / recipes).toFixed(1)} µs per recipe; generating the file took ${(generation / 1000).toFixed(1)} s)`,
    )
    if (recipes === SIZES[0]) {
      const db = (await freshMain('per-recipe')).primary!
      const perRecipe = await timed(async () => {
        await db.execute('ATTACH DATABASE ? AS secondary', [file])
        await db.execute(perRecipeIndexStatement(1))
        await db.execute("DETACH DATABASE 'secondary'")
      })
      lines.push(`  ${recipes.toLocaleString('en').padStart(7)} recipes, per-recipe statement: ${(perRecipe / 1000).toFixed(2)} s`)
    }
    rmSync(file, { force: true })
  }
  console.log(lines.join('\n'))
})
