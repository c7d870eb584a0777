// The build of the web pages into dist/, with relative asset paths and every
// asset bundled.

import { defineConfig } from "vite";

// The monitor serves dist/ at "/" with relative asset paths; every asset is
// bundled, nothing is fetched from elsewhere.
export default defineConfig({
  base: "./",
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    target: "es2020",
    chunkSizeWarningLimit: 600,
    reportCompressedSize: false,
  },
  test: { environment: "node", include: ["src/**/*.test.ts"] },
});
