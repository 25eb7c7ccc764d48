// Runs the image benchmark with the page's Vitest from web/:
//   cd web && npx vitest run --root .. --config bench/image.vitest.config.mjs
export default {
  // Vite's caches stay with the page's packages, not at the repository root.
  cacheDir: 'web/node_modules/.vite-bench',
  test: {
    include: ['bench/image.bench.ts'],
    testTimeout: 1200000,
  },
}
