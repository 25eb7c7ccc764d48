/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One module script and one style sheet, as the shell names them.
    cssCodeSplit: false,
    modulePreload: false,
    // The one script holds the whole front-end by design.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        // The single style sheet is named after the entry, like the script.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    testTimeout: 30000,
    hookTimeout: 60000,
    // The widget kit's parts import their style sheets; Vite, not Node, loads them.
    server: { deps: { inline: ['element-plus'] } },
  },
})
