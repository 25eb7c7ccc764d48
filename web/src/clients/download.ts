// The download service: one Downloader per download, reporting through the
// events named after its download id.
import { invoke } from './bridge'
import { emit, listen, type UnlistenFn } from './event'

export interface Progress {
  // The expected size of the whole file.
  totalSize: number
  // Bytes in the partial file so far, a resumed part included.
  totalDownloaded: number
}

/**
 * Whether an error event's text is the service's for a transfer that stopped
 * because the server sent nothing for its stall limit: every byte that came
 * is in the partial file, so a resumed download goes on from there.
 */
export function isStalled(error: string): boolean {
  return /^the server sent nothing for \d+ seconds?(,|$)/.test(error)
}

export type ProgressCallback = (progress: Progress) => void
export type ErrorCallback = (error: string) => void

export class Downloader {
  onProgressCb: ProgressCallback | undefined
  onErrorCb: ErrorCallback | undefined

  constructor(
    readonly uri: string,
    readonly outputFile: string,
    readonly downloadId: string,
  ) {}

  onProgress(callback: ProgressCallback): void {
    this.onProgressCb = callback
  }

  onError(callback: ErrorCallback): void {
    this.onErrorCb = callback
  }

  // Resolves when the download has ended: complete, failed (the error
  // callback has had it) or cancelled. Rejects with the bridge's text.
  async start(resume = false): Promise<void> {
    const id = this.downloadId
    let unlistenProgress: UnlistenFn | undefined
    const unlistenError = await listen<string>(`download:error-${id}`, (event) => {
      void unlistenProgress?.()
      void unlistenError()
      this.onErrorCb?.(event.payload)
    })
    unlistenProgress = await listen<Progress>(`download:progress-${id}`, (event) => {
      // The event that reaches the total is the last one of the download.
      if (event.payload.totalDownloaded >= event.payload.totalSize) {
        void unlistenProgress?.()
        void unlistenError()
      }
      this.onProgressCb?.(event.payload)
    })
    await invoke('plugin:download|download', { uri: this.uri, outputFile: this.outputFile, downloadId: id, resume })
  }

  // Stops every running download of this id; its partial file stays.
  static async cancel(downloadId: string): Promise<void> {
    await emit(`download:cancel-${downloadId}`)
  }
}
