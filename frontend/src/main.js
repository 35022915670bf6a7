import { createApp } from 'vue'
import App from './App.vue'
import { makeRouter } from './router.js'
import { installBridge } from './native.js'

installBridge()
const app = createApp(App)
app.use(makeRouter())
app.mount('#app')
document.documentElement.dataset.mounted = 'true'
