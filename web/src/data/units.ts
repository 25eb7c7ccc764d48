// Exact ingredient amounts: a rational value with a unit word.
//
// Every factor is an exact rational read from its decimal text, so sums and
// comparisons never pick up floating-point error (2 lb + 2 lb + 8 oz is
// exactly 9/2 lb, and 1 tbsp equals 3 tsp).
import Fraction, { type FractionInput } from 'fraction.js'
import { markRaw } from 'vue'

export { Fraction, type FractionInput }

/** An amount as it is stored or sent to SQL: plain numbers, never BigInt. */
export interface PlainFraction {
  n: number
  d: number
}

interface UnitDefinition {
  /** Conversions are allowed only within one dimension. */
  dimension: string
  /** Size of one unit in the dimension's base unit. */
  factor: Fraction
}

const UNITS = new Map<string, UnitDefinition>()

function defineUnit(words: string[], dimension: string, factor: string): void {
  const definition = { dimension, factor: new Fraction(factor) }
  for (const word of words) UNITS.set(word, definition)
}

/** Registers a unit that is a dimension of its own, convertible to nothing else. */
export function createBaseUnit(name: string): void {
  if (UNITS.has(name)) throw new Error(`Unit "${name}" already exists.`)
  defineUnit([name], name, '1')
}

// Volume, in cubic metres.
defineUnit(['teaspoon', 'teaspoons', 'tsp'], 'volume', '0.000005')
defineUnit(['tablespoon', 'tablespoons', 'tbsp'], 'volume', '0.000015')
defineUnit(['cup', 'cups'], 'volume', '0.0002365882')
defineUnit(['pint', 'pints', 'pt'], 'volume', '0.0004731765')
defineUnit(['quart', 'quarts', 'qt'], 'volume', '0.0009463529')
defineUnit(['gallon', 'gallons', 'gal'], 'volume', '0.003785412')
defineUnit(['litre', 'litres', 'liter', 'liters'], 'volume', '0.001')
defineUnit(['ml', 'millilitre', 'millilitres', 'milliliter', 'milliliters'], 'volume', '0.000001')
// Mass, in kilograms.
defineUnit(['g', 'gram', 'grams'], 'mass', '0.001')
defineUnit(['mg', 'milligram', 'milligrams'], 'mass', '0.000001')
defineUnit(['kg', 'kilogram', 'kilograms'], 'mass', '1')
defineUnit(['ounce', 'ounces', 'oz'], 'mass', '0.028349523125')
defineUnit(['pound', 'pounds', 'lb', 'lbs'], 'mass', '0.45359237')

// Counted things: registered before any amount is made.
for (const name of ['item', 'packet', 'container', 'clove']) createBaseUnit(name)

function lookUp(unit: string): UnitDefinition {
  const definition = UNITS.get(unit)
  if (definition) return definition
  if (unit.trim() === '') throw new Error(`Unit "${unit}" not found.`)
  // A word the table lacks ("bunch", "can") counts things of its own, as "packet" does: the amount
  // is kept, sums with the same word and converts to nothing else. Its dimension cannot be taken
  // for a table's ("volume").
  return { dimension: `count:${unit}`, factor: new Fraction(1) }
}

function toNumber(value: bigint, what: string): number {
  const number = Number(value)
  if (!Number.isSafeInteger(number)) throw new RangeError(`Amount ${what} ${value} is too large to store.`)
  return number
}

/**
 * An exact quantity in a named unit. Immutable; kept out of Vue's deep
 * reactivity since nothing inside it ever changes.
 */
export class Amount {
  /** The value in `unit`, reduced. */
  readonly value: Fraction
  /** The unit word as written: "teaspoon", "cup", "lb", "item", ... */
  readonly unit: string
  readonly dimension: string
  private readonly factor: Fraction

  constructor(value: FractionInput, unit: string) {
    const definition = lookUp(unit)
    this.value = new Fraction(value)
    this.unit = unit
    this.dimension = definition.dimension
    this.factor = definition.factor
    markRaw(this)
  }

  /** The value in the dimension's base unit, for comparisons. */
  private get baseValue(): Fraction {
    return this.value.mul(this.factor)
  }

  /** The sum, in this amount's unit; refused across dimensions. */
  add(other: Amount): Amount {
    if (other.dimension !== this.dimension) {
      throw new Error(`Cannot add ${this.unit} and ${other.unit}: units do not match.`)
    }
    return new Amount(this.value.add(other.to(this.unit).value), this.unit)
  }

  /** The same quantity in another unit of the same dimension. */
  to(unit: string): Amount {
    const target = lookUp(unit)
    if (target.dimension !== this.dimension) {
      throw new Error(`Cannot convert ${this.unit} to ${unit}: units do not match.`)
    }
    return new Amount(this.baseValue.div(target.factor), unit)
  }

  /** True when both are the same quantity; amounts of different dimensions are never equal. */
  equals(other: Amount): boolean {
    return other.dimension === this.dimension && this.baseValue.equals(other.baseValue)
  }

  /** Numerator and denominator of the reduced value, as plain numbers. */
  toFraction(): PlainFraction {
    return toPlainFraction(this.value)
  }

  /** The value in its own unit as a double. */
  toNumber(): number {
    return this.value.valueOf()
  }

  toString(): string {
    return `${this.value.toFraction()} ${this.unit}`
  }
}

/** Shorthand for `new Amount(value, unit)`. */
export function amount(value: FractionInput, unit: string): Amount {
  return new Amount(value, unit)
}

/** A fraction's reduced numerator (signed) and denominator as plain numbers. */
export function toPlainFraction(value: Fraction): PlainFraction {
  return { n: toNumber(value.s * value.n, 'numerator'), d: toNumber(value.d, 'denominator') }
}

/** An amount as a whole part and a reduced fraction ("1 1/2", "3/4", "2", "" for 0). */
export function readableAmount(quantity: Amount): string {
  let value = quantity.value
  // Long denominators read badly: show two decimals' worth instead.
  if (value.d > 100n) value = value.round(2)
  const whole = value.floor()
  const rest = value.sub(whole)
  const parts: string[] = []
  if (whole.compare(0) > 0) parts.push(whole.toFraction())
  if (!rest.equals(0)) parts.push(`${rest.n}/${rest.d}`)
  return parts.join(' ')
}

const UNIT_ABBREVIATIONS: [RegExp, string][] = [
  [/\bteaspoons?\b/g, 'tsp'],
  [/\btablespoons?\b/g, 'tbsp'],
  [/\bounces?\b/g, 'oz'],
  [/\bpounds?\b/g, 'lb'],
]

/** A unit word in its short form for display; other words are left as they are. */
export function readableUnit(unit: string | null | undefined): string {
  if (!unit) return ''
  let text = unit
  for (const [pattern, short] of UNIT_ABBREVIATIONS) text = text.replace(pattern, short)
  return text
}
