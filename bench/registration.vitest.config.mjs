// Runs the registration benchmark with the page's Vitest from web/:
//   cd web && npx vitest run --root .. --config bench/registration.vitest.config.mjs
export default {
  // Vite's caches stay with the page's packages, not at the repository root.
  cacheDir: 'web/node_modules/.vite-bench',
  test: {
    include: ['bench/registration.bench.ts'],
    testTimeout: 1800000,
    hookTimeout: 600000,
  },
}
