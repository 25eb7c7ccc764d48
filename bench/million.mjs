// The million-recipe rung the benchmarks share: 20 bundle databases of 50,000
// recipes each (seeds 1 to 20), generated once into the benchmark data folder
// ($LW_BENCH_DATA, default the system's temporary folder) and reused by every
// later run, since writing them takes minutes.
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'

export const BUNDLES = 20
export const BUNDLE_RECIPES = 50000

export const dataFolder = () => path.join(process.env.LW_BENCH_DATA ?? os.tmpdir(), 'million')

export const bundleFiles = () =>
  Array.from({ length: BUNDLES }, (_, i) => path.join(dataFolder(), `bundle-${String(i + 1).padStart(2, '0')}.db`))

/** The bundle files, generating the missing ones (two at a time). */
export async function millionBundles() {
  fs.mkdirSync(dataFolder(), { recursive: true })
  const files = bundleFiles()
  const missing = files.map((file, i) => [file, i + 1]).filter(([file]) => !fs.existsSync(file))
  if (missing.length === 0) return files
  // Loaded only to generate: it starts a Vite server.
  const { loadGenerator } = await import('../e2e/tests/viewsSupport.mjs')
  const generator = await loadGenerator()
  try {
    const t = performance.now()
    const next = async () => {
      for (let job = missing.shift(); job; job = missing.shift()) {
        const [file, seed] = job
        // Written beside the file and renamed, so a run stopped midway leaves no half file.
        const partial = `${file}.partial`
        await generator.module.generateRecipeDatabase(partial, { recipes: BUNDLE_RECIPES, seed })
        fs.renameSync(partial, file)
      }
    }
    await Promise.all([next(), next()])
    console.log(`generated the million-recipe bundles in ${((performance.now() - t) / 1000).toFixed(0)} s`)
  } finally {
    await generator.close()
  }
  return files
}

// node bench/million.mjs: generates the files only.
if (process.argv[1] && path.resolve(process.argv[1]) === new URL(import.meta.url).pathname) console.log((await millionBundles()).join('\n'))
