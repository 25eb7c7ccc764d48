// The reader's pictures inflated in script, in place of the platform's streams.
import { Inflate } from 'pako'
import { releaseBuffer } from '../../clients/bridge'
import { bytesView, concatBytes } from '../../clients/bytes'

// A picture inflated in pieces of a megabyte, then joined in a buffer of its
// own size; the pieces are freed at once, not left to a collection.
const INFLATED_PIECE = 1 << 20

function inflating(): TransformStream<BufferSource, Uint8Array<ArrayBuffer>> {
  const inflater = new Inflate({ chunkSize: INFLATED_PIECE })
  const pieces: Uint8Array[] = []
  inflater.onData = (piece) => void pieces.push(piece as Uint8Array)
  return new TransformStream({
    transform: (chunk) => void inflater.push(bytesView(chunk), false),
    flush: (controller) => {
      inflater.push(new Uint8Array(0), true)
      if (inflater.err) throw new Error(inflater.msg || `cannot inflate: ${inflater.err}`)
      controller.enqueue(concatBytes(pieces))
      for (const piece of pieces) releaseBuffer(piece.buffer)
    },
  })
}

// WebKit's DecompressionStream never frees a stream's inflater, about 40 KB:
// a run's memory grew by some 270 KB with each card's seven pictures. The
// reader's one format, "deflate", is inflated in script instead. The bytes
// are the same; a stream refused here errs as the platform's does, and the
// reader then inflates it itself.
export function inflateInScript(): void {
  const platform = globalThis.DecompressionStream as
    (typeof globalThis.DecompressionStream & { inScript?: true }) | undefined
  if (!platform || platform.inScript) return
  function Decompression(format: CompressionFormat): DecompressionStream {
    return format === 'deflate' ? inflating() : new platform!(format)
  }
  Object.assign(Decompression, { inScript: true })
  globalThis.DecompressionStream = Decompression as unknown as typeof globalThis.DecompressionStream
}
