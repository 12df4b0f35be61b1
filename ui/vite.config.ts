import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The output becomes the program's resource table (tools/restable): scripts under
// /static/js/, one style sheet under /static/css/, pictures copied from public/static/.
export default defineConfig({
  base: '/',
  plugins: [vue()],
  build: {
    outDir: process.env.VELMORK_UI_OUT || 'dist',
    emptyOutDir: true,
    assetsDir: 'static',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1200,
    reportCompressedSize: false,
    rollupOptions: {
      output: {
        entryFileNames: 'static/js/app-[hash].js',
        chunkFileNames: 'static/js/[name]-[hash].js',
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith('.css')) ? 'static/css/[name]-[hash][extname]' : 'static/img/[name].[hash:8][extname]',
        manualChunks(id) {
          if (id.includes('node_modules/echarts') || id.includes('node_modules/zrender')) return 'echarts'
          if (id.includes('node_modules')) return 'vendor'
        },
      },
    },
  },
})
