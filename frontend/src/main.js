import { createApp } from 'vue'
import App from './App.vue'
import { makeRouter } from './router.js'
import { installBridge } from './native.js'
import { product } from './frame/product.js'
import { startAppearance } from './frame/useAppearance.js'

installBridge()
document.title = product.name
startAppearance()
const app = createApp(App)
app.use(makeRouter())
app.mount('#app')
document.documentElement.dataset.mounted = 'true'
