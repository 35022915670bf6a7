import { createRouter, createWebHashHistory } from 'vue-router'
import Home from './views/Home.vue'

export const routes = [{ path: '/', name: 'home', component: Home }]

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}
