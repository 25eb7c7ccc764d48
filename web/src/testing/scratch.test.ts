import { test } from 'vitest'
import { generateRecipeDatabase } from './recipeDatabases'
test('gen', async () => {
  for (const n of [300, 100000]) {
    const t = performance.now()
    await generateRecipeDatabase(`/tmp/gen/r${n}.db`, { recipes: n, edgeCases: n === 300, ...(n === 300 ? { steps: [0, 8], tips: [0, 4], ingredients: [0, 12] } : {}) })
    console.log(n, performance.now() - t)
  }
}, 600000)
