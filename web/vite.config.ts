/// <reference types="vitest/config" />
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Whether a module belongs to the PDF reader: pdf.js itself, or what only it imports.
type ModuleInfoOf = (id: string) => { importers: readonly string[]; dynamicImporters: readonly string[] } | null

function readerOnly(id: string, info: ModuleInfoOf, seen = new Set<string>()): boolean {
  if (id.includes('/node_modules/pdfjs-dist/')) return true
  if (seen.has(id)) return true
  seen.add(id)
  const m = info(id)
  const by = m ? [...m.importers, ...m.dynamicImporters] : []
  return by.length > 0 && by.every((importer) => readerOnly(importer, info, seen))
}

export default defineConfig({
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One module script and one style sheet, as the shell names them, and the
    // PDF reader's module beside them.
    cssCodeSplit: false,
    modulePreload: false,
    // The reader is loaded when a card is first imported: in the page's
    // script it would be read at every start.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        // The reader's file also takes what only the reader asks for (the parts it loads under Node).
        manualChunks: (id, { getModuleInfo }) => (readerOnly(id, getModuleInfo) ? 'pdf-reader' : undefined),
        // Only what is named above: the build's helpers that the reader shares stay in the page's script.
        onlyExplicitManualChunks: true,
        // The single style sheet is named after the entry, like the script.
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css')) ? 'assets/index-[hash][extname]' : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts'],
    globalSetup: ['src/testing/runFolder.ts'],
    testTimeout: 120000,
    hookTimeout: 180000,
    // A poll's bound long enough for a busy machine (the default is one second).
    expect: { poll: { timeout: 60000 } },
    // The widget kit's parts import their style sheets; Vite, not Node, loads them.
    server: { deps: { inline: ['element-plus'] } },
  },
})
