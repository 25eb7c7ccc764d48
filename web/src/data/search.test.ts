import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { debounceAsync, sqliteStr, tokenizeSearchQuery } from './search'

describe('tokenizeSearchQuery', () => {
  it.each([
    ['chicken rice', true, ['chicken*', 'rice*']],
    ['"green beans" garlic', true, ['green beans', 'garlic*']],
    ['"green beans" garlic', false, ['green beans', 'garlic']],
    ['a"b c"', true, ['a*', 'b c']],
    ['garlic "green beans', true, ['garlic*', 'green beans']],
    ['"" rice', true, ['rice*']],
    ["'  spaced  ' x", true, ['  spaced  ', 'x*']],
    ["it's done", true, ['it*', 's done']],
    ['"a \'b\' c" d', true, ["a 'b' c", 'd*']],
    ['  \t\n ', true, []],
    ['', true, []],
  ])('%j (prefix %s)', (text, prefix, terms) => {
    expect(tokenizeSearchQuery(text, prefix)).toEqual(terms)
  })
})

describe('sqliteStr', () => {
  it.each([
    ["it's", undefined, "'it''s'"],
    [undefined, undefined, "''"],
    ['', undefined, "''"],
    ["''", undefined, "''''''"],
    ['say "hi"', '"', '"say ""hi"""'],
  ])('%j with %j', (text, quote, out) => {
    expect(sqliteStr(text, quote)).toBe(out)
  })
})

describe('debounceAsync', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('runs once for a burst, with the last call, and settles only that call', async () => {
    const fn = vi.fn(async (x: number) => x * 2)
    const debounced = debounceAsync(fn)
    const settled: number[] = []
    const calls = [1, 2, 3].map((x) => debounced(x).then(() => settled.push(x)))
    await vi.advanceTimersByTimeAsync(299)
    expect(fn).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    await expect(calls[2]).resolves.toBeDefined()
    expect(fn).toHaveBeenCalledTimes(1)
    expect(fn).toHaveBeenCalledWith(3)
    await vi.advanceTimersByTimeAsync(10_000)
    expect(settled).toEqual([3])
  })

  it('keeps the receiver, passes failures on, and starts anew after firing', async () => {
    const target = {
      base: 10,
      run: debounceAsync(function (this: { base: number }, x: number) {
        if (x < 0) throw new Error('negative')
        return this.base + x
      }, 50),
    }
    const first = target.run(1)
    await vi.advanceTimersByTimeAsync(50)
    await expect(first).resolves.toBe(11)
    const failed = target.run(-1)
    const caught = failed.catch((e: Error) => e.message)
    await vi.advanceTimersByTimeAsync(50)
    await expect(caught).resolves.toBe('negative')
  })
})
