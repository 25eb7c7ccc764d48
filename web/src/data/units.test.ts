import { describe, expect, test } from 'vitest'
import { isReactive, reactive } from 'vue'
import { Amount, Fraction, amount, readableAmount, readableUnit } from './units'

describe('sums and conversions', () => {
  // "2 lb" as an amount.
  const amountOf = (text: string) => {
    const [value, unit] = text.split(' ')
    return amount(Number(value), unit)
  }

  test.each([
    '1 tablespoon + 1 teaspoon = 4/3 tablespoon',
    '1 teaspoon + 1 tablespoon = 4/1 teaspoon',
    '1 tsp + 1 tbsp = 4/1 tsp',
    '2 lb + 8 oz = 5/2 lb',
    '8 ounce + 1 pound = 24/1 ounce',
    '1 cup + 1 pint = 7097647/2365882 cup',
    '1 pint + 2 cup = 9463529/4731765 pint',
    '1 litre + 250 ml = 5/4 litre',
    '1 kg + 500 g = 3/2 kg',
    '1 item + 2 item = 3/1 item',
    '1 packet + 1 packet = 2/1 packet',
  ])('%s', (text) => {
    const [a, b, total] = text.split(/ [+=] /)
    const sum = amountOf(a).add(amountOf(b))
    const [fraction, unit] = total.split(' ')
    const [n, d] = fraction.split('/').map(Number)
    expect(sum.unit).toBe(unit)
    expect(sum.toFraction()).toEqual({ n, d })
  })

  test('repeated sums stay exact: 2 x 2 pound + 8 ounce is 9/2 lb', () => {
    const twoPounds = amount(2, 'lb')
    const sum = twoPounds.add(twoPounds).add(amount(8, 'oz'))
    expect(sum.toFraction()).toEqual({ n: 9, d: 2 })
    expect(readableAmount(sum)).toBe('4 1/2')
  })

  test.each(['1 cup + 1 g', '1 item + 1 cup', '1 packet + 1 clove', '1 container + 1 item', '1 g + 1 tsp'])(
    '%s is refused',
    (text) => {
      const [a, b] = text.split(' + ')
      expect(() => amountOf(a).add(amountOf(b))).toThrow(/units do not match/)
    },
  )

  test('conversion within a dimension, refused across', () => {
    expect(amount(3, 'teaspoon').to('tablespoon').toFraction()).toEqual({ n: 1, d: 1 })
    expect(amount(1, 'gallon').to('qt').toFraction()).toEqual({ n: 37854120, d: 9463529 })
    expect(() => amount(1, 'cup').to('kg')).toThrow(/units do not match/)
  })

  test('equal quantities in different units are equal; other dimensions never are', () => {
    expect(amount(1, 'tablespoon').equals(amount(3, 'teaspoon'))).toBe(true)
    expect(amount(16, 'oz').equals(amount(1, 'lb'))).toBe(true)
    expect(amount(1, 'tablespoon').equals(amount(2, 'teaspoon'))).toBe(false)
    expect(amount(1, 'item').equals(amount(1, 'packet'))).toBe(false)
    expect(amount(1, 'g').equals(amount(1, 'ml'))).toBe(false)
  })

  test('a word the table lacks is a count of its own: kept, summed with itself, refused with others', () => {
    const quarter = amount(new Fraction(1, 4), 'bunch')
    expect(readableAmount(quarter)).toBe('1/4')
    expect(quarter.unit).toBe('bunch')
    expect(quarter.add(amount(1, 'bunch')).toFraction()).toEqual({ n: 5, d: 4 })
    expect(quarter.equals(amount(new Fraction(1, 4), 'bunch'))).toBe(true)
    for (const other of ['packet', 'cup', 'item', 'can', 'volume']) {
      expect(() => quarter.add(amount(1, other))).toThrow(/units do not match/)
      expect(quarter.equals(amount(new Fraction(1, 4), other))).toBe(false)
    }
    // Named like a dimension of the table, it still converts to nothing.
    expect(() => amount(1, 'volume').to('cup')).toThrow(/units do not match/)
    expect(() => amount(1, '')).toThrow('Unit "" not found.')
  })

  test('stored form is plain numbers, reduced', () => {
    const plain = new Amount(new Fraction(6, 4), 'cup').toFraction()
    expect(plain).toEqual({ n: 3, d: 2 })
    expect(typeof plain.n).toBe('number')
    expect(amount([-1, 2], 'cup').toFraction()).toEqual({ n: -1, d: 2 })
  })

  test('amounts inside reactive state stay plain objects', () => {
    const state = reactive({ a: amount(1, 'cup') })
    expect(isReactive(state.a)).toBe(false)
    expect(state.a.add(amount(1, 'cup')).toFraction()).toEqual({ n: 2, d: 1 })
  })
})

describe('amount and unit texts', () => {
  test.each([
    [[3, 2], '1 1/2'],
    [[3, 4], '3/4'],
    [[2, 1], '2'],
    [[0, 1], ''],
    [[4, 3], '1 1/3'],
    [[7, 128], '1/20'],
    [[1, 128], '1/100'],
    [[1, 300], ''],
    [[301, 200], '1 51/100'],
    [[1, 3], '1/3'],
  ] as const)('%j reads %j', ([n, d], text) => {
    expect(readableAmount(amount([n, d], 'cup'))).toBe(text)
  })

  test.each([
    ['teaspoons', 'tsp'],
    ['teaspoon', 'tsp'],
    ['tablespoons', 'tbsp'],
    ['ounce', 'oz'],
    ['pound', 'lb'],
    ['pounds', 'lb'],
    ['item', 'item'],
    ['cup', 'cup'],
    ['heaped teaspoon', 'heaped tsp'],
    ['teaspoonful', 'teaspoonful'],
    ['', ''],
    [undefined, ''],
    [null, ''],
  ])('%j reads %j', (word, text) => {
    expect(readableUnit(word)).toBe(text)
  })
})
