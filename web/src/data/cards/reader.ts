// The PDF library, set up on first use for the page's thread and WebKit's streams.
import { inflateInScript } from './inflate'

type PdfReader = typeof import('pdfjs-dist/legacy/build/pdf.mjs')
let reader: Promise<PdfReader> | undefined

// The reader inflates a picture with the platform's decompressor and reads its
// output with for-await, which WebKit's streams do not offer: it then inflates
// in script instead, several times slower, in buffers grown by doubling. The
// bytes are the same either way.
function iterableStreams(): void {
  const proto = globalThis.ReadableStream?.prototype as object | undefined
  if (!proto || Symbol.asyncIterator in proto) return
  Object.defineProperty(proto, Symbol.asyncIterator, {
    configurable: true,
    writable: true,
    value: async function* (this: ReadableStream<unknown>) {
      const chunks = this.getReader()
      try {
        for (;;) {
          const { done, value } = await chunks.read()
          if (done) return
          yield value
        }
      } finally {
        chunks.releaseLock()
      }
    },
  })
}

// The reader is set up on first use: only the import needs it, and set up at
// start it would hold back the window's first cards.
// It parses in the page's own thread: with its worker code on the global
// object it starts no worker and talks to it through a loopback port.
export function pdfReader(): Promise<PdfReader> {
  iterableStreams()
  inflateInScript()
  reader ??= Promise.all([
    import('pdfjs-dist/legacy/build/pdf.mjs'),
    import('pdfjs-dist/legacy/build/pdf.worker.mjs'),
  ]).then(([loaded, worker]) => {
    ;(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = worker
    return loaded
  })
  return reader
}

// The reader leaves out a picture above its size limit, and one it cannot decode
// paints nothing, telling only its console at warning level. While cards are read,
// the first lines are counted and the second's reasons kept for each card being
// read, and the reader's other warnings dropped, as at error level.
const LEFT_OUT_WARNING = 'Warning: Image exceeded maximum allowed size and was removed.'
const DECODE_FAILED = /^Warning: Unable to decode image "([^"]+)": "(?:\w*Error: )?(.*)"\.$/

export interface Watch {
  leftOut: number
  /** The reader's reason for each picture it could not decode, by its id. */
  failures: Map<string, string>
  end: () => void
}

const reading = new Set<Watch>()
let consoleLog: typeof console.log | undefined

export function watchReader(): Watch {
  if (!consoleLog) {
    const log = (consoleLog = console.log)
    console.log = (...args: unknown[]) => {
      const text = typeof args[0] === 'string' ? args[0] : ''
      const failed = DECODE_FAILED.exec(text)
      if (text === LEFT_OUT_WARNING) for (const card of reading) card.leftOut++
      else if (failed) for (const card of reading) card.failures.set(failed[1], failed[2])
      else if (!text.startsWith('Warning: ')) log.apply(console, args)
    }
  }
  const card: Watch = {
    leftOut: 0,
    failures: new Map(),
    end: () => {
      reading.delete(card)
      if (reading.size === 0 && consoleLog) {
        console.log = consoleLog
        consoleLog = undefined
      }
    },
  }
  reading.add(card)
  return card
}
