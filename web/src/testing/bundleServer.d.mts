export interface BundleServer {
  readonly origin: string
  readonly requests: { path: string; range: string | null }[]
  serve(path: string, bytes: Uint8Array, options?: { holdAfter?: number }): void
  release(): void
  close(): Promise<void>
}
export function startBundleServer(): Promise<BundleServer>
