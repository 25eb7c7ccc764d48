import { describe, expect, it } from 'vitest'
import { settledAll } from './settled'

function pending<T>() {
  let settle!: { resolve: (value: T) => void; reject: (reason: unknown) => void }
  const promise = new Promise<T>((resolve, reject) => (settle = { resolve, reject }))
  return { promise, ...settle }
}

// Every callback queued so far has run.
const drained = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('settledAll', () => {
  it("answers once every promise has ended, with the first failure in the list's order", async () => {
    const [first, second, third] = [pending<number>(), pending<number>(), pending<number>()]
    let answered = false
    const all = settledAll([first.promise, second.promise, third.promise])
    all.then(
      () => (answered = true),
      () => (answered = true),
    )
    third.reject(new Error('third'))
    second.reject(new Error('second'))
    await drained()
    expect(answered).toBe(false)
    first.resolve(1)
    await expect(all).rejects.toThrow('second')
  })

  it('gives every value in order', async () => {
    await expect(settledAll([Promise.resolve(1), Promise.resolve('a'), Promise.resolve(undefined)])).resolves.toEqual([
      1,
      'a',
      undefined,
    ])
  })
})
