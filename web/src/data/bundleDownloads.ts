// The bundle download lifecycle: guards, the status rows that carry an
// unfinished download across a restart, progress and errors for the views,
// and the completion: extraction, clean-up and registration.
import { reactive, readonly } from 'vue'
import { messageOf } from '../clients/bridge'
import { crc32_iscsi } from '../clients/crc'
import type { Database } from '../clients/database'
import { Downloader, type Progress, isStalled } from '../clients/download'
import { exists, removeFile } from '../clients/fs'
import { BaseDirectory, appDataDir } from '../clients/path'
import { write } from '../clients/stdout'
import { Zip } from '../clients/zip'
import {
  type Bundle,
  RecipeBundlesStore,
  type RecipeBundlesStoreClass,
  databaseFileName,
  downloadFileName,
} from './bundles'
import { Connections, type ConnectionsClass, type SecondaryDatabase } from './connections'
import { NotARecipeDatabaseError, RecipeDatabasesStore, type RecipeDatabasesStoreClass } from './databases'

export const STATUS_STARTED = 0
export const STATUS_UNREGISTERED = 1

/** A row of `bundle_downloads`. */
export interface BundleDownloadRow {
  bundle_authoritative_uri: string
  download_status: number
}

/** What the store needs of the download client's class. */
export interface DownloaderType {
  new (uri: string, outputFile: string, downloadId: string): Pick<Downloader, 'onProgress' | 'onError' | 'start'>
  cancel(downloadId: string): Promise<void>
}

const IN_APP_DATA = { dir: BaseDirectory.AppData }
const ARCHIVE_WAITS = 4
const ARCHIVE_WAIT_MS = 500

/** A downloaded file that is no usable bundle: another download may bring a good one. */
class ContentError extends Error {}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))

export async function downloadId(uri: string): Promise<string> {
  return String(await crc32_iscsi(uri))
}

export class BundleDownloadsStoreClass {
  readonly privateState = reactive({
    inProgressDownloads: [] as BundleDownloadRow[],
    downloadProgresses: new Map<string, Progress>(),
    errorMessages: new Map<string, string>(),
  })
  readonly state = readonly(this.privateState)
  // Between the first guard and the progress entry: a second request waits for nothing and is refused.
  private readonly claimed = new Set<string>()
  // Bundles whose last transfer stalled: their status rows stay, and the next download resumes.
  private readonly stalled = new Set<string>()

  constructor(
    readonly connections: ConnectionsClass,
    readonly recipeBundlesStore: RecipeBundlesStoreClass,
    readonly recipeDatabasesStore: RecipeDatabasesStoreClass,
    readonly downloaderType: DownloaderType,
  ) {}

  get inProgressDownloads(): readonly Readonly<BundleDownloadRow>[] {
    return this.state.inProgressDownloads
  }

  /** By bundle address: the latest progress while it downloads or is set up. */
  get downloadProgresses(): ReadonlyMap<string, Readonly<Progress>> {
    return this.state.downloadProgresses as ReadonlyMap<string, Readonly<Progress>>
  }

  /** By bundle address: the text of its last failure. */
  get errorMessages(): ReadonlyMap<string, string> {
    return this.state.errorMessages
  }

  // The registered databases that are not set apart as damaged.
  private sound(): Readonly<SecondaryDatabase>[] {
    return [...this.recipeDatabasesStore.secondaries.values()].filter((r) =>
      this.recipeDatabasesStore.usable(r.iddatabase),
    )
  }

  private get db(): Database {
    return this.connections.requirePrimary()
  }

  /** The rows of the unfinished downloads, as `init` takes them. */
  readRows(): Promise<BundleDownloadRow[]> {
    return this.db.fetch<BundleDownloadRow>('SELECT * FROM bundle_downloads')
  }

  /**
   * Reads the unfinished downloads and resumes those the catalogue has, without waiting for them;
   * `read`, when given, is their rows read already (`readRows`).
   */
  async init(read: Promise<BundleDownloadRow[]> = this.readRows()): Promise<void> {
    const rows = await read
    this.privateState.inProgressDownloads = rows
    const registered = new Set(this.sound().map((r) => r.bundle_authoritative_uri))
    for (const row of rows) {
      // A kill right after the registration committed left this row behind.
      if (registered.has(row.bundle_authoritative_uri)) {
        await this.removeInProgressDownload({ authoritativeUri: row.bundle_authoritative_uri })
        continue
      }
      // A refusal is left to the page's handler of uncaught errors.
      void this.recipeBundlesStore.getBundleByAuthoritativeUri(row.bundle_authoritative_uri).then((bundle) => {
        if (bundle) return this.download(bundle)
      })
    }
  }

  /**
   * Downloads a bundle; resolves when the download request has ended. The
   * completion runs on its own afterwards. A refusal rejects and also shows
   * as the bundle's error.
   */
  async download(bundle: Bundle): Promise<void> {
    const uri = bundle.authoritativeUri
    if (this.privateState.downloadProgresses.has(uri) || this.claimed.has(uri)) {
      // The running download keeps its card; only the caller hears of this.
      throw new Error(`Unexpected: a download is currently in progress for ${bundle.name}.`)
    }
    this.claimed.add(uri)
    let downloader: InstanceType<DownloaderType>
    let fileName: string
    let resume: boolean
    try {
      fileName = await this.checkNames(bundle)
      resume =
        this.stalled.has(uri) || this.privateState.inProgressDownloads.some((r) => r.bundle_authoritative_uri === uri)
      this.stalled.delete(uri)
      await this.updateDownloadStatus(bundle, STATUS_STARTED)
      this.privateState.errorMessages.delete(uri)
      downloader = new this.downloaderType(uri, fileName, await downloadId(uri))
    } catch (error) {
      this.privateState.errorMessages.set(uri, messageOf(error))
      this.claimed.delete(uri)
      throw error
    }

    // The completion starts once the last progress has come and the request
    // has ended, so the file is in place: a file left by a failed completion
    // is never taken for the new one.
    let reachedTotal = false
    let requestEnded = false
    let completing = false
    const completeWhenReady = () => {
      if (!reachedTotal || !requestEnded || completing) return
      completing = true
      void this.complete(bundle, fileName)
    }
    // The error event comes before the request's answer; the status row is gone before this resolves.
    let failed: Promise<void> | undefined
    downloader.onError((text) => {
      const message = messageOf(text)
      this.privateState.errorMessages.set(uri, message)
      this.privateState.downloadProgresses.delete(uri)
      // A stalled transfer left good bytes: like one cut short by the end of the program,
      // it keeps its row, so the retry (or the next start) goes on from its partial file.
      if (isStalled(message)) {
        this.stalled.add(uri)
        failed = Promise.resolve()
      } else {
        failed = this.removeInProgressDownload(bundle)
      }
    })
    downloader.onProgress((progress) => {
      if (this.privateState.errorMessages.has(uri)) return
      this.privateState.downloadProgresses.set(uri, {
        totalSize: progress.totalSize,
        totalDownloaded: progress.totalDownloaded,
      })
      if (progress.totalDownloaded >= progress.totalSize) {
        reachedTotal = true
        completeWhenReady()
      }
    })
    this.privateState.downloadProgresses.set(uri, { totalSize: 0, totalDownloaded: 0 })
    this.claimed.delete(uri)
    try {
      await downloader.start(resume)
    } catch (error) {
      this.privateState.errorMessages.set(uri, messageOf(error))
      this.privateState.downloadProgresses.delete(uri)
      await this.removeInProgressDownload(bundle).catch(() => undefined)
      return
    }
    if (failed) await failed
    else await this.removeBackup(fileName)
    requestEnded = true
    completeWhenReady()
  }

  /** Asks the running download of a bundle to stop; its partial file stays for a resume. */
  async cancel(bundle: Bundle): Promise<void> {
    if (!this.privateState.downloadProgresses.has(bundle.authoritativeUri)) {
      throw new Error(`Unexpected: no download is currently in progress for ${bundle.name}.`)
    }
    await this.downloaderType.cancel(await downloadId(bundle.authoritativeUri))
  }

  async updateDownloadStatus(bundle: Bundle, status: number): Promise<void> {
    await this.db.execute(
      'INSERT OR REPLACE INTO bundle_downloads (bundle_authoritative_uri, download_status) VALUES (?, ?)',
      [bundle.authoritativeUri, status],
    )
  }

  async removeInProgressDownload(bundle: Pick<Bundle, 'authoritativeUri'>): Promise<void> {
    await this.db.execute('DELETE FROM bundle_downloads WHERE bundle_authoritative_uri = ?', [bundle.authoritativeUri])
    const rows = this.privateState.inProgressDownloads
    const at = rows.findIndex((r) => r.bundle_authoritative_uri === bundle.authoritativeUri)
    if (at >= 0) rows.splice(at, 1)
  }

  /** Extracts, cleans up and registers a downloaded bundle file. */
  async downloadFinished(bundle: Bundle, fileName: string): Promise<void> {
    await this.updateDownloadStatus(bundle, STATUS_UNREGISTERED)
    // Another registration may have taken the name while the file came.
    await this.checkNames(bundle)
    const databaseFile = fileName.endsWith('.zip') ? await this.extractArchive(fileName) : fileName
    for (const suffix of ['shm', 'wal']) {
      const side = `${databaseFile}-${suffix}`
      if (await exists(side, IN_APP_DATA)) await removeFile(side, IN_APP_DATA)
    }
    // Opening a missing file would create an empty database.
    if (!(await exists(databaseFile, IN_APP_DATA))) {
      throw new Error(`The ${databaseFile} file of the ${bundle.name} bundle is missing after its download.`)
    }
    await this.recipeDatabasesStore.register({
      name: bundle.name,
      description: bundle.description,
      relative_path: databaseFile,
      bundle_authoritative_uri: bundle.authoritativeUri,
    })
    await this.removeInProgressDownload(bundle)
  }

  /** Takes the only, or the largest, ".db" entry out of an archive; answers the database file name. */
  async extractArchive(archiveName: string): Promise<string> {
    for (let waits = 0; waits < ARCHIVE_WAITS && !(await exists(archiveName, IN_APP_DATA)); waits++) {
      await sleep(ARCHIVE_WAIT_MS)
    }
    const reader = await Zip.read(archiveName).catch((error: unknown) => {
      throw new ContentError(messageOf(error))
    })
    try {
      const count = await reader.len()
      const candidates: { index: number; name: string; size: number }[] = []
      for (let index = 0; index < count; index++) {
        const info = await reader.fileByIndex(index)
        if (info.enclosed_name !== null && info.enclosed_name.endsWith('.db')) {
          candidates.push({ index, name: info.enclosed_name, size: info.size })
        }
      }
      if (candidates.length === 0) {
        throw new ContentError(`The ${archiveName} archive holds no recipe database (no file ending in .db).`)
      }
      let chosen = candidates[0]
      if (candidates.length > 1) {
        for (const c of candidates) if (c.size >= chosen.size) chosen = c
        await write(
          `found ${candidates.length} files in ${archiveName} that end in .db. assuming ${chosen.name} is the right one since it is the largest file.`,
        )
      }
      const databaseFile = databaseFileName(archiveName)
      await reader.extractFile(chosen.index, databaseFile, true)
      await removeFile(archiveName, IN_APP_DATA)
      return databaseFile
    } finally {
      await reader.close()
    }
  }

  // The service keeps a replaced file as "<name>_backup"; once the new one is in place it has done its work.
  private async removeBackup(fileName: string): Promise<void> {
    const backup = `${fileName}_backup`
    if (await exists(backup, IN_APP_DATA).catch(() => false))
      await removeFile(backup, IN_APP_DATA).catch(() => undefined)
  }

  private async complete(bundle: Bundle, fileName: string): Promise<void> {
    const uri = bundle.authoritativeUri
    try {
      await this.downloadFinished(bundle, fileName)
    } catch (error) {
      this.privateState.errorMessages.set(uri, messageOf(error))
      // Only a new file can mend a bad archive or database; anything else would fail again
      // after every start's new download, so the row goes and the card keeps the reason.
      if (!(error instanceof ContentError || error instanceof NotARecipeDatabaseError)) {
        await this.removeInProgressDownload(bundle).catch(() => undefined)
      }
    }
    this.privateState.downloadProgresses.delete(uri)
  }

  /**
   * The guards on a bundle's names; answers its download file name. Neither
   * that file nor the database it becomes may be the main database or a
   * registered one, since extraction replaces the file and clean-up removes
   * its side files.
   */
  private async checkNames(bundle: Bundle): Promise<string> {
    const uri = bundle.authoritativeUri
    // A damaged registration of this bundle is no owner: its file is replaced and registered again.
    const registered = [...this.recipeDatabasesStore.secondaries.values()].filter(
      (row) => row.bundle_authoritative_uri !== uri || this.recipeDatabasesStore.usable(row.iddatabase),
    )
    if (registered.some((row) => row.bundle_authoritative_uri === uri)) {
      throw new Error(`The ${bundle.name} Bundle has already been downloaded and registered.`)
    }
    try {
      new URL(uri)
    } catch {
      throw new Error(`Invalid authoritative URI: ${uri}`)
    }
    const fileName = downloadFileName(bundle)
    const names = [...new Set([fileName, databaseFileName(fileName)])]
    // The names are compared as given, bare or in the application-data folder; the
    // services resolve them and refuse what escapes the folder.
    const folder = await appDataDir()
    const ours = (path: string) => names.findIndex((name) => path === name || path === `${folder}/${name}`)
    const main = this.connections.pathProvider.databaseName
    if (main && ours(main) >= 0) {
      const name = names[ours(main)]
      throw new Error(
        `The ${name} file is the main recipe database. The ${bundle.name} bundle can't be downloaded until it is renamed.`,
      )
    }
    for (const row of registered) {
      if (!row.relative_path) continue
      const at = ours(row.relative_path)
      if (at >= 0) {
        throw new Error(
          `The ${names[at]} file already exists with the recipes for the ${row.name} database. The ${bundle.name} bundle can't be downloaded until that database is removed.`,
        )
      }
    }
    return fileName
  }
}
export type BundleDownloadsStore = BundleDownloadsStoreClass
export const BundleDownloadsStore = new BundleDownloadsStoreClass(
  Connections,
  RecipeBundlesStore,
  RecipeDatabasesStore,
  Downloader,
)
