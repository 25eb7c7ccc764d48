// Work started together that fails together: nothing of it is still running when its caller
// hears of a failure (Promise.all would answer at the first one, with the rest still at work).

/** Every promise's value in order, once all have ended; else the first failure in the list's order. */
export async function settledAll<T extends readonly unknown[]>(promises: {
  [K in keyof T]: Promise<T[K]>
}): Promise<T> {
  const ended = await Promise.allSettled(promises)
  const failed = ended.find((result) => result.status === 'rejected')
  if (failed) throw failed.reason
  return ended.map((result) => (result as PromiseFulfilledResult<unknown>).value) as unknown as T
}
