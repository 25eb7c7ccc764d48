// Runs the search cache benchmark with the page's Vitest from web/:
//   cd web && npx vitest run --root .. --config bench/search-cache.vitest.config.mjs
export default {
  // Vite's caches stay with the page's packages, not at the repository root.
  cacheDir: 'web/node_modules/.vite-bench',
  test: {
    include: ['bench/search-cache.bench.ts'],
    testTimeout: 3600000,
    hookTimeout: 600000,
  },
}
