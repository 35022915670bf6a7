import { createRouter, createWebHashHistory } from 'vue-router'
import HomeView from './views/HomeView.vue'
import RepoView from './views/RepoView.vue'
import SettingsView from './views/SettingsView.vue'
import KestrowView from './views/KestrowView.vue'

export const routes = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/repo/:id', name: 'repo', component: RepoView, props: true },
  { path: '/settings', name: 'settings', component: SettingsView },
  { path: '/kestrow', name: 'kestrow', component: KestrowView },
]

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}
