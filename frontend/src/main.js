import { createApp } from 'vue'
import App from './App.vue'
import { makeRouter, prefetchRepoScreen } from './router.js'
import { installBridge } from './native.js'
import { product } from './frame/product.js'
import { startAppearance } from './frame/useAppearance.js'
import { useContextMenu } from './frame/menu.js'
import { useLibrary } from './stores/library.js'

installBridge()
// The window tests open the page's one context menu through the bridge.
window.__TAVRIN__.contextMenu = useContextMenu()
document.title = product.name
startAppearance()
const app = createApp(App)
app.use(makeRouter())
// The Library is the first screen: asked for before anything is drawn, its
// rows come with the first drawing rather than in a second one.
const mount = () => {
  app.mount('#app')
  document.documentElement.dataset.mounted = 'true'
  // After the first frame has been painted.
  requestAnimationFrame(() => setTimeout(prefetchRepoScreen, 0))
}
useLibrary().load().then(mount, mount)
