// The texts of a card: runs of text items, amounts, and the lists of the back page.
import { Amount, Fraction } from '../units'
import { type CardIngredient, type TextItem, x, y } from './types'

export const AMOUNT_REGEX = /^[\d\s\u00BC-\u00BE\u2150-\u215E/]+$/
export const FRACTIONAL_REGEX = /[/\u00BC-\u00BE\u2150-\u215E]/

export const UNICODE_FRACTION_REPLACE: Readonly<Record<string, [number, number]>> = Object.freeze({
  '¼': [1, 4],
  '½': [1, 2],
  '¾': [3, 4],
  '⅐': [1, 7],
  '⅑': [1, 9],
  '⅒': [1, 10],
  '⅓': [1, 3],
  '⅔': [2, 3],
  '⅕': [1, 5],
  '⅖': [2, 5],
  '⅗': [3, 5],
  '⅘': [4, 5],
  '⅙': [1, 6],
  '⅚': [5, 6],
  '⅛': [1, 8],
  '⅜': [3, 8],
  '⅝': [5, 8],
  '⅞': [7, 8],
})

export const RECOGNIZED_UNITS: ReadonlySet<string> = new Set([
  'teaspoon',
  'tsp',
  'tablespoon',
  'tbsp',
  'ounce',
  'cup',
  'pint',
  'pt',
  'quart',
  'qt',
  'gallon',
  'gal',
  'ml',
  'liter',
  'litre',
  'pound',
  'lb',
  'oz',
  'mg',
  'gram',
  'g',
  'kg',
  'kilogram',
  'packet',
  'clove',
  'container',
])

// The recipe store keeps the same table; this module holds its own copy.
const UNIT_SHORTHANDS_TO_LONG: Readonly<Record<string, string>> = Object.freeze({
  '': 'item',
  tsp: 'teaspoon',
  tbsp: 'tablespoon',
  pound: 'lb',
  pounds: 'lbs',
})

// --- text helpers

/**
 * Drops empty texts, and a text equal to the one kept just before it in the
 * list, so that of a run of equal texts the first, third, ... remain.
 */
export function cleanTextItems<T extends TextItem>(items: readonly T[]): T[] {
  const kept: T[] = []
  let previousKept = false
  items.forEach((item, i) => {
    const keep = item.str !== '' && !(previousKept && items[i - 1].str === item.str)
    if (keep) kept.push(item)
    previousKept = keep
  })
  return kept
}

/** Lower case, ASCII letters, digits and white space only, trimmed. */
export function cleanTextItemStr(item: TextItem): string {
  return item.str
    .toLowerCase()
    .replace(/[^a-z0-9\s]/g, '')
    .trim()
}

export function concatText(items: readonly TextItem[]): string {
  return items
    .map((item) => item.str)
    .join(' ')
    .replace(/ {2,}/g, ' ')
    .replace(/ ([,.;!?])/g, '$1')
    .replace(/ $/, '')
}

// --- amounts

/** A vulgar-fraction character or a text the fraction library reads ("1/2", "3"). */
export function parseFractional(text: string): Fraction | undefined {
  const vulgar = UNICODE_FRACTION_REPLACE[text]
  if (vulgar) return new Fraction(vulgar[0], vulgar[1])
  try {
    return new Fraction(text)
  } catch {
    console.warn(`Could not parse fraction ${text}.`)
    return undefined
  }
}

const SLASH_AMOUNT = /^(?:(\d+)\s+)?(\d+\/\d+)/
const VULGAR_AMOUNT = /^(\d*)\s*([\u00BC-\u00BE\u2150-\u215E]?)/

/**
 * The amount at the start of a text: a whole number, a fraction (a vulgar
 * fraction character or digits with a slash) or both ("1 ½", "1 1/2"). What
 * follows is ignored; a whole number of 0 counts as none.
 */
export function parseStringAmount(text: string): Fraction | undefined {
  const trimmed = text.trim()
  if (trimmed === '') return undefined
  const slash = SLASH_AMOUNT.exec(trimmed)
  const [, digits = '', fractionText = ''] = slash ?? VULGAR_AMOUNT.exec(trimmed)!
  const whole = digits === '' ? 0 : Number(digits)
  if (fractionText === '') return whole === 0 ? undefined : new Fraction(whole)
  const fraction = parseFractional(fractionText)
  if (!fraction) return whole === 0 ? undefined : new Fraction(whole)
  return fraction.add(whole)
}

// --- lists

function isAmountText(text: string): boolean {
  return AMOUNT_REGEX.test(text.trim())
}

function ingredientListError(texts: string[]): Error {
  return new Error(`Unable to convert text item nodes into ingredient list: ${texts.join(', ')}`)
}

function makeIngredient(nameText: string, amountText: string | undefined): CardIngredient {
  let name = nameText
  let unit = ''
  const words = nameText.trim().split(/\s+/)
  const first = words[0]
  const singular = first.replace(/s$/, '')
  if (RECOGNIZED_UNITS.has(first) || RECOGNIZED_UNITS.has(singular)) {
    unit = singular
    name = words.slice(1).join(' ')
  }
  name = name.replace(/,\s+divided$/, '')
  if (unit === '') {
    unit = 'item'
    name = name.replace(/s$/, '')
  }
  const fraction = amountText === undefined ? undefined : parseStringAmount(amountText)
  const unitName = Object.hasOwn(UNIT_SHORTHANDS_TO_LONG, unit) ? UNIT_SHORTHANDS_TO_LONG[unit] : unit
  return { name, ...(fraction ? { amount: new Amount(fraction, unitName) } : {}), unit }
}

// Amount texts drawn apart are one amount. A whole number and a slash fraction are kept apart
// by a blank, so that "1" and "1/2" read as 1 1/2, not 11/2; "1" and "½" need none.
function joinAmounts(held: string, next: string): string {
  return /\d$/.test(held) && /^\d+\//.test(next) ? `${held} ${next}` : held + next
}

/** Pairs of an amount and a name, in either order; a text without an amount continues the last name. */
export function parseIngredients(items: readonly TextItem[]): CardIngredient[] {
  const texts: string[] = []
  for (const { str } of items) {
    if (texts.length > 0 && isAmountText(str) && isAmountText(texts[texts.length - 1]))
      texts[texts.length - 1] = joinAmounts(texts[texts.length - 1], str)
    else texts.push(str)
  }
  const ingredients: CardIngredient[] = []
  for (let i = 0; i < texts.length;) {
    const current = texts[i]
    const last = ingredients[ingredients.length - 1]
    if (i === texts.length - 1) {
      if (!last || isAmountText(current)) throw ingredientListError(texts)
      last.name += ` ${current}`
      break
    }
    const next = texts[i + 1]
    if (isAmountText(current)) ingredients.push(makeIngredient(next, current))
    else if (isAmountText(next)) ingredients.push(makeIngredient(current, next))
    else if (!last) throw ingredientListError(texts)
    else {
      last.name += ` ${current}`
      i += 1
      continue
    }
    i += 2
  }
  return ingredients
}

/** A new tip starts where an item lies more than twice its height below the one before. */
export function parseRecipeTips(items: readonly TextItem[]): string[] {
  const tips: string[] = []
  items.forEach((item, i) => {
    if (i === 0 || y(items[i - 1]) - y(item) > 2 * item.height) tips.push(item.str)
    else tips[tips.length - 1] += ` ${item.str}`
  })
  return tips
}

/** One tool per text, top to bottom; a count joins the text after it ("2 baking sheets"). */
export function parseRequiredTools(items: readonly TextItem[]): string[] {
  const sorted = [...items].sort((a, b) => y(b) - y(a) || x(a) - x(b))
  const tools: string[] = []
  for (let i = 0; i < sorted.length; i++) {
    const text = sorted[i].str
    if (/^\d+$/.test(text.trim()) && i < sorted.length - 1) {
      tools.push(`${text} ${sorted[i + 1].str}`)
      i++
    } else tools.push(text)
  }
  return tools
}

export const byYDescending = (items: readonly TextItem[]) => [...items].sort((a, b) => y(b) - y(a))

interface Sections {
  ingredients: TextItem[]
  tools: TextItem[]
  tips: TextItem[]
}

/**
 * The list column cut at its headings. A heading that the card lacks gives an
 * empty section and bounds no other one.
 */
export function listSections(column: readonly TextItem[]): Sections {
  const texts = byYDescending(column)
  const position = (match: (clean: string) => boolean) => texts.findIndex((item) => match(cleanTextItemStr(item)))
  const headings = [
    { key: 'ingredients', at: position((c) => c === 'ingredients') },
    { key: 'tools', at: position((c) => c === 'youll need') },
    { key: 'tips', at: position((c) => c === 'recipe tips') },
    { key: 'questions', at: position((c) => c.startsWith('questions')) },
  ]
    .filter((heading) => heading.at >= 0)
    .sort((a, b) => a.at - b.at)
  const sections: Record<string, TextItem[]> = { ingredients: [], tools: [], tips: [] }
  headings.forEach((heading, i) => {
    const end = i + 1 < headings.length ? headings[i + 1].at : texts.length
    sections[heading.key] = texts.slice(heading.at + 1, end).filter((item) => item.str.trim() !== '')
  })
  return sections as unknown as Sections
}
