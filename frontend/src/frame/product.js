// The product record: the window title, the header's title and the prefix of
// every local-storage key.
export const product = Object.freeze({
  name: 'Tavrin',
  version: '0.2.0',
  identifier: 'dev.vantrelle.tavrin',
  slug: 'tavrin',
})
