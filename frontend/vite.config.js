import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// Served from the executable under tavrin://localhost/, so every URL stays relative.
export default defineConfig({
  base: './',
  // Every component uses <script setup>: the Options API's code stays out of the bundle.
  plugins: [vue({ features: { optionsAPI: false } })],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // No inline scripts: the page's security policy allows scripts from its own origin only.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        // A chunk holding a language package carries its name (lang-javascript-….js).
        chunkFileNames(chunk) {
          const ids = [chunk.facadeModuleId, ...(chunk.moduleIds ?? [])]
          const lang = ids.map((id) => /node_modules\/@codemirror\/(lang-[a-z-]+)\//.exec(id ?? '')).find(Boolean)
          return `assets/${lang ? lang[1] : '[name]'}-[hash].js`
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.js'],
  },
})
