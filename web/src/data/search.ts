// Small text helpers shared by the recipe store, the catalogue and the bundle search.

export const DEFAULT_DEBOUNCE_DELAY = 300

/** `text` as a quoted SQL token: the quote character doubled inside, then wrapped in it. */
export function sqliteStr(text?: string | null, quote = "'"): string {
  return quote + (text ?? '').split(quote).join(quote + quote) + quote
}

function words(text: string, prefix: boolean): string[] {
  return text
    .split(/\s+/)
    .filter((w) => w !== '')
    .map((w) => (prefix ? w + '*' : w))
}

/**
 * Splits a search box text into terms: quoted phrases stay whole (an unclosed quote
 * runs to the end), other words become prefix terms when `prefix` is on.
 */
export function tokenizeSearchQuery(text: string, prefix = true): string[] {
  const terms: string[] = []
  let rest = text
  while (rest.length > 0) {
    const open = rest.search(/['"]/)
    if (open < 0) {
      terms.push(...words(rest, prefix))
      break
    }
    terms.push(...words(rest.slice(0, open), prefix))
    let close = rest.indexOf(rest[open], open + 1)
    if (close < 0) close = rest.length
    const phrase = rest.slice(open + 1, close)
    if (phrase !== '') terms.push(phrase)
    rest = rest.slice(close + 1)
  }
  return terms
}

/**
 * Wraps `fn` so that only the last call of a burst runs it, `delay` ms after that call.
 * A call whose timer another call cancelled gets a promise that never settles.
 */
export function debounceAsync<A extends unknown[], R, T = unknown>(
  fn: (this: T, ...args: A) => R | Promise<R>,
  delay = DEFAULT_DEBOUNCE_DELAY,
): (this: T, ...args: A) => Promise<R> {
  let timer: ReturnType<typeof setTimeout> | undefined
  return function (this: T, ...args: A): Promise<R> {
    if (timer !== undefined) clearTimeout(timer)
    return new Promise<R>((resolve, reject) => {
      timer = setTimeout(() => {
        timer = undefined
        try {
          Promise.resolve(fn.apply(this, args)).then(resolve, reject)
        } catch (e) {
          reject(e)
        }
      }, delay)
    })
  }
}
