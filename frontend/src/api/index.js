// The page's command modules, one per subject; also carried by the bridge
// object so that window tests can call them.
import { registerModules } from '../native.js'
import * as activity from './activity.js'
import * as agents from './agents.js'
import * as app from './app.js'
import * as fleet from './fleet.js'
import * as hosts from './hosts.js'
import * as jobs from './jobs.js'
import * as library from './library.js'
import * as repo from './repo.js'
import { commandQueue } from './dispatch.js'

export const api = { activity, agents, app, fleet, hosts, jobs, library, repo, commandQueue }

registerModules(api)
