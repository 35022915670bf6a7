import { createRouter, createWebHashHistory } from 'vue-router'
import HomeView from './views/HomeView.vue'

// The Library is the first screen and comes with the page; the others load
// when they are first opened.
const RepoView = () => import('./views/RepoView.vue')

export const routes = [
  { path: '/', name: 'home', component: HomeView },
  { path: '/repo/:id', name: 'repo', component: RepoView, props: true },
  { path: '/settings', name: 'settings', component: () => import('./views/SettingsView.vue') },
  { path: '/kestrow', name: 'kestrow', component: () => import('./views/KestrowView.vue') },
]

export function makeRouter(history = createWebHashHistory()) {
  return createRouter({ history, routes })
}

// Fetched in the background once the Library is on screen, so that opening the
// first repository does not wait for its screen's code.
export function prefetchRepoScreen() {
  RepoView().catch(() => {})
}
