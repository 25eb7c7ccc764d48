// The built-in bundle catalogue, its search with paging, and the names a
// bundle's download and database files take.
import { reactive, readonly } from 'vue'

/** A ready-made recipe database that can be fetched and registered. */
export interface Bundle {
  readonly name: string
  readonly description: string
  /** Absolute address of the bundle file; the bundle's identity everywhere. */
  readonly authoritativeUri: string
  readonly thumbnailImageUri: string
  readonly thumbnailAlt: string
  readonly author?: string
}

/** Scheme and host of the bundle links unless the host hands the page another. */
export const DEFAULT_BUNDLE_HOST = 'https://share.ladlewise.org'

interface PageGlobals {
  NODE_ENV?: string
  // Set by the native host before the page's scripts run (LADLEWISE_BUNDLE_HOST).
  LADLEWISE_BUNDLE_HOST?: unknown
}
const globals = globalThis as PageGlobals

export function bundleHost(): string {
  const given = globals.LADLEWISE_BUNDLE_HOST
  return typeof given === 'string' && given !== '' ? given.replace(/\/+$/, '') : DEFAULT_BUNDLE_HOST
}

const DESCRIPTION = 'Recipes from the now defunct Plated meal kit service.'
const THUMBNAIL_ALT =
  'A plated mealkit box on a counter with an assembled meal, a table cloth and the top half of a plated recipe card. The meal is a burger with with greens on the side and small bowl filled with a spread that has chives mixed on top. The spread is also used in the burger.'

/** The catalogue: the test bundle alone in a test start, else the normal one. Read anew at every use. */
export function getBundles(): readonly Bundle[] {
  const host = bundleHost()
  const thumbnailImageUri = `${host}/s/r7mgeb2yd5tnhq0/plated-meal-kit-e1551284595675-600x300.jpeg?raw=1`
  const bundle: Bundle =
    globals.NODE_ENV === 'test'
      ? {
          name: 'Plated (Test)',
          description: DESCRIPTION,
          authoritativeUri: `${host}/scl/fi/w4tq8mzr2ha6vcj0nxe5s/plated-test.db.zip?rlkey=q7mwd2kvl9rt4nzb8hc3xgpy5&raw=1`,
          thumbnailImageUri,
          thumbnailAlt: THUMBNAIL_ALT,
        }
      : {
          name: 'Plated',
          description: DESCRIPTION,
          authoritativeUri: `${host}/s/c3nuq5rtz7mdy0a/plated.db.zip?raw=1`,
          thumbnailImageUri,
          thumbnailAlt: THUMBNAIL_ALT,
        }
  return Object.freeze([Object.freeze(bundle)])
}

/** A file-name-safe, lower-case form of a bundle name: "Plated (Test)" gives "plated-test". */
export function generateSlug(text: string): string {
  return text
    .replace(/([a-z])([A-Z])/g, '$1-$2')
    .replace(/\s+/g, '-')
    .replace(/[^A-Za-z0-9_-]/g, '')
    .toLowerCase()
}

/**
 * The bare file name a bundle downloads to: its name's slug and the extension
 * of the address's last path segment ("db" when it has none). The address
 * must be absolute.
 */
export function downloadFileName(bundle: Pick<Bundle, 'name' | 'authoritativeUri'>): string {
  const path = new URL(bundle.authoritativeUri).pathname
  const segment = path.slice(path.lastIndexOf('/') + 1)
  const dot = segment.lastIndexOf('.')
  const extension = dot >= 0 && dot < segment.length - 1 ? segment.slice(dot + 1) : 'db'
  return `${generateSlug(bundle.name)}.${extension}`
}

/** The database a download becomes: an archive's ".zip" turned into ".db", any other file itself. */
export function databaseFileName(downloadFile: string): string {
  return downloadFile.endsWith('.zip') ? `${downloadFile.slice(0, -'.zip'.length)}.db` : downloadFile
}

export const DEFAULT_PAGE_SIZE = 12

export interface BundleSearchState {
  bundles: Bundle[]
  terms: string[]
  allMatchingBundles: Bundle[]
}

export class RecipeBundlesStoreClass {
  private readonly allAvailableBundles: readonly Bundle[] | undefined
  private readonly privateState: BundleSearchState
  readonly state: Readonly<BundleSearchState>

  constructor(allAvailableBundles?: readonly Bundle[], initialState?: BundleSearchState) {
    this.allAvailableBundles = allAvailableBundles
    this.privateState = reactive(
      initialState ?? { bundles: [], terms: [], allMatchingBundles: [] },
    ) as BundleSearchState
    this.state = readonly(this.privateState) as Readonly<BundleSearchState>
  }

  /** The bundles shown so far. */
  get bundles(): readonly Bundle[] {
    return this.state.bundles
  }

  getAllAvailableBundles(): readonly Bundle[] {
    return this.allAvailableBundles ?? getBundles()
  }

  async getBundleByAuthoritativeUri(uri: string): Promise<Bundle | undefined> {
    return this.getAllAvailableBundles().find((b) => b.authoritativeUri === uri)
  }

  async reset(terms: readonly string[] = []): Promise<void> {
    this.privateState.terms = [...terms]
    this.privateState.bundles = []
    this.privateState.allMatchingBundles = this.searchBundles()
  }

  async fetchNext(count = DEFAULT_PAGE_SIZE): Promise<void> {
    const shown = this.privateState.bundles.length
    this.privateState.bundles.push(...this.privateState.allMatchingBundles.slice(shown, shown + count))
  }

  searchBundles(): Bundle[] {
    return this.getAllAvailableBundles().filter((b) => this.isBundleMatching(b))
  }

  /** No terms, or one term found literally (case counts) in the name, description or author. */
  isBundleMatching(bundle: Bundle): boolean {
    const terms = this.privateState.terms
    if (terms.length === 0) return true
    const fields = [bundle.name, bundle.description, bundle.author ?? '']
    return terms.some((term) => fields.some((field) => field.includes(term)))
  }
}
export type RecipeBundlesStore = RecipeBundlesStoreClass
export const RecipeBundlesStore = new RecipeBundlesStoreClass()
