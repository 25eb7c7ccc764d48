// The page's start-up: error reporting, the command line, the stores, then the views.
import { createApp } from 'vue'
import '../views/style.css'
import { getMatches, type Matches } from '../clients/cli'
import { messageOf } from '../clients/bridge'
import { settledAll } from '../clients/settled'
import { appDataDir, join } from '../clients/path'
import { ewrite, write } from '../clients/stdout'
import { Connections, PathProvider } from '../data/connections'
import { BundleDownloadsStore } from '../data/bundleDownloads'
import { RecipeDatabasesStore } from '../data/databases'
import { MealplanStore } from '../data/mealplan'
import { RecipesStore } from '../data/recipes'
import { SettingsStore } from '../data/settings'
import App from '../views/App.vue'
import StartupFailure from '../views/StartupFailure.vue'
import { widgetKit } from '../views/widgetKit'

declare global {
  interface Window {
    NODE_ENV?: string
  }
}

// Built-in constructors answer their native string form even where a library replaced it.
for (const ctor of [String, Boolean, Array, Object, Number, Function]) {
  const text = `function ${ctor.name}() { [native code] }`
  Object.defineProperty(ctor, 'toString', { value: () => text, writable: true, configurable: true })
}

export function unhandledErrorText(error: unknown): string {
  const { message, stack } = (error ?? {}) as { message?: unknown; stack?: unknown }
  return `Unhandled error: ${message ? message : error}\n${stack ?? ''}`
}

function report(error: unknown) {
  void ewrite(unhandledErrorText(error)).catch((e) => console.error(e))
}

export function handleUncaughtErrors(): void {
  window.addEventListener('error', (e) => report(e.error ?? e.message))
  window.addEventListener('unhandledrejection', (e) => report(e.reason))
}

/**
 * Opens the stores: the main database, the registry, the settings, the meal plan, the unfinished
 * downloads. A step whose failure ends the start is the first in that order that failed, and
 * no step after it writes anything.
 */
export async function initApp(): Promise<void> {
  await Connections.connectPrimary()
  // The plan's entries and the unfinished downloads need the registered databases, not each
  // other: their rows are read beside the registry, which writes neither table, and taken up
  // by their own steps. A failure of these reads is that step's, met when it runs.
  const plan = MealplanStore.readStored()
  const downloads = BundleDownloadsStore.readRows()
  downloads.catch(() => undefined)
  // The settings share nothing with the registry and write nothing, so both are read at once.
  await settledAll([RecipeDatabasesStore.init(), SettingsStore.load()])
  // Both of these may write: the plan without its entries gone for good, the downloads without
  // those the registry already holds. Each waits for the step before it.
  await MealplanStore.load(plan)
  await BundleDownloadsStore.init(downloads)
}

export async function main(matchesAsked: Promise<Matches> = getMatches()): Promise<void> {
  handleUncaughtErrors()
  let matches: Matches
  try {
    matches = await matchesAsked
  } catch (error) {
    // The window still opens: the parser's report shows there, not only on standard error.
    createApp(StartupFailure, { message: messageOf(error) }).mount('#app')
    throw error
  }
  const help = matches.args.help?.value
  if (typeof help === 'string') await write(help).catch(report)
  if (matches.args.test?.value === true) window.NODE_ENV = 'test'
  const databasePath = matches.args.databasePath?.value
  if (typeof databasePath === 'string' && databasePath !== '') PathProvider.databaseName = databasePath
  if (matches.subcommand?.name) {
    // Command mode ends the process; no store of the page opens and no view shows. Its code (and the
    // card reader's) is loaded only here: the window's start does not read it.
    const { executeCommandAndExit } = await import('./commands')
    await executeCommandAndExit(matches)
    return
  }
  try {
    await initApp()
  } catch (error) {
    await showStartupFailure(error)
    // Rejected as before, so the failure also reaches standard error.
    throw error
  }
  // Made while the views mount and the catalogue waits out its first debounce.
  void RecipesStore.prepareIndexes()
  createApp(App).use(widgetKit).mount('#app')
}

async function showStartupFailure(error: unknown): Promise<void> {
  const name = PathProvider.databaseName ?? ''
  const databasePath = name.startsWith('/')
    ? name
    : await appDataDir()
        .then((dir) => join(dir, name))
        .catch(() => name)
  createApp(StartupFailure, { message: messageOf(error), databasePath }).mount('#app')
}
