// Records each buffer emptied by `transfer(0)` (the page's way of freeing one
// now); where the engine has no `transfer`, a stand-in that only records.
export function watchReleases(): { released: Set<ArrayBufferLike>; restore: () => void } {
  const released = new Set<ArrayBufferLike>()
  const transfer = Object.getOwnPropertyDescriptor(ArrayBuffer.prototype, 'transfer')
  Object.defineProperty(ArrayBuffer.prototype, 'transfer', {
    configurable: true,
    writable: true,
    value(this: ArrayBuffer, length: number) {
      if (length === 0) released.add(this)
      return transfer ? (transfer.value as (n: number) => ArrayBuffer).call(this, length) : new ArrayBuffer(length)
    },
  })
  const restore = () => {
    if (transfer) Object.defineProperty(ArrayBuffer.prototype, 'transfer', transfer)
    else delete (ArrayBuffer.prototype as { transfer?: unknown }).transfer
  }
  return { released, restore }
}
