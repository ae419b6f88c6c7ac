import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Everything the page loads must ship in dist: the core serves it under a CSP
// that allows no inline scripts and no outside origins.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 2000,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'scripts/**/*.test.mjs'],
  },
});
