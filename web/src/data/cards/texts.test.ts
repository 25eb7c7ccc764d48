// The card reader's text functions on text items given as data.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  cleanTextItemStr,
  cleanTextItems,
  concatText,
  listSections,
  parseFractional,
  parseIngredients,
  parseRecipeTips,
  parseRequiredTools,
  parseStringAmount,
} from './texts'
import type { TextItem } from './types'
import { item } from '../../testing/textItems'

const texts = (...strs: string[]) => strs.map((s, i) => item(s, 0, 700 - i * 12))
const fraction = (f: { n: bigint; d: bigint; s: bigint } | undefined) => (f ? `${f.s * f.n}/${f.d}` : undefined)

afterEach(() => vi.restoreAllMocks())

describe('text helpers', () => {
  it.each([
    ['empty texts go', ['a', '', 'b', ''], ['a', 'b']],
    ['of a run of equals the first, third, ... stay', ['x', 'x', 'x', 'x', 'x', 'y'], ['x', 'x', 'x', 'y']],
    ['an equal text after a dropped empty one stays', ['x', '', 'x'], ['x', 'x']],
    ['equal texts apart stay', ['x', 'y', 'x'], ['x', 'y', 'x']],
  ])('cleanTextItems: %s', (_case, strs, kept) => {
    expect(cleanTextItems(strs.map((s) => item(s))).map((i) => i.str)).toEqual(kept)
  })

  it.each([
    ["You'll Need", 'youll need'],
    ['  Recipe Tips: ', 'recipe tips'],
    ['Questions? Call 1-800', 'questions call 1800'],
    ['Crème ½', 'crme'],
  ])('cleanTextItemStr(%j) = %j', (str, clean) => expect(cleanTextItemStr(item(str))).toBe(clean))

  it.each([
    [
      ['Warm tortillas', 'filled  with', 'chicken', ', then', 'serve !'],
      'Warm tortillas filled with chicken, then serve!',
    ],
    [['End.', ' '], 'End.'],
    [[' lead', 'a ;', 'b ?'], ' lead a; b?'],
  ])('concatText(%j) = %j', (strs, joined) => expect(concatText(strs.map((s) => item(s)))).toBe(joined))
})

describe('amounts', () => {
  it.each([
    ['½', '1/2'],
    ['⅞', '7/8'],
    ['3/4', '3/4'],
    ['2', '2/1'],
    ['pinch', undefined],
  ])('parseFractional(%j) = %s', (text, value) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(fraction(parseFractional(text))).toBe(value)
    expect(warn.mock.calls.flat()).toEqual(value ? [] : [`Could not parse fraction ${text}.`])
  })

  it.each([
    ['', undefined],
    ['   ', undefined],
    ['½', '1/2'],
    ['3', '3/1'],
    [' 1 ½ ', '3/2'],
    ['1½', '3/2'],
    ['2 ¾ cups', '11/4'],
    ['0', undefined],
    ['0 ½', '1/2'],
    ['cups', undefined],
    // Slash fractions read as the fractions they write.
    ['1/2', '1/2'],
    ['1 1/2', '3/2'],
    ['10 3/4', '43/4'],
    ['1 / 2', '1/1'],
  ])('parseStringAmount(%j) = %s', (text, value) => expect(fraction(parseStringAmount(text))).toBe(value))
})

describe('lists', () => {
  const ingredient = (name: string, amount: string | undefined, amountUnit: string | undefined, unit: string) => ({
    name,
    amount,
    amountUnit,
    unit,
  })
  it.each([
    [
      'an amount in two texts with a unit and "divided"',
      ['1', ' ½', 'cups flour, divided'],
      [ingredient('flour', '3/2', 'cup', 'cup')],
    ],
    ['a plural without unit', ['2', 'carrots'], [ingredient('carrot', '2/1', 'item', 'item')]],
    ['the name before its amount', ['Garlic', '3'], [ingredient('Garlic', '3/1', 'item', 'item')]],
    ['a plural unit shorthand', ['3', 'tbsps olive oil'], [ingredient('olive oil', '3/1', 'tablespoon', 'tbsp')]],
    ['a capitalised unit is no unit', ['1', 'Cups rice'], [ingredient('Cups rice', '1/1', 'item', 'item')]],
    ['pound goes to lb', ['1 1/2', 'pounds beef'], [ingredient('beef', '3/2', 'lb', 'pound')]],
    [
      'a whole number and a slash fraction in two texts',
      ['1', '1/2', 'cup milk'],
      [ingredient('milk', '3/2', 'cup', 'cup')],
    ],
    [
      'a whole number and a vulgar fraction drawn together',
      ['2', '¾', 'cup rice'],
      [ingredient('rice', '11/4', 'cup', 'cup')],
    ],
    ['digits in two texts stay one number', ['1', '2', 'eggs'], [ingredient('egg', '12/1', 'item', 'item')]],
    ['a custom unit', ['2', 'cloves garlic'], [ingredient('garlic', '2/1', 'clove', 'clove')]],
    ['an amount of 0 gives none', ['0', 'salt'], [ingredient('salt', undefined, undefined, 'item')]],
    [
      'texts without an amount continue the last name',
      ['1', 'cup kale', 'stems removed', 'Garlic', '3', 'minced'],
      [ingredient('kale stems removed', '1/1', 'cup', 'cup'), ingredient('Garlic minced', '3/1', 'item', 'item')],
    ],
  ])('parseIngredients: %s', (_case, strs, expected) => {
    const read = parseIngredients(texts(...strs)).map((i) => ({
      name: i.name,
      amount: i.amount ? `${i.amount.toFraction().n}/${i.amount.toFraction().d}` : undefined,
      amountUnit: i.amount?.unit,
      unit: i.unit,
    }))
    expect(read).toEqual(expected)
  })

  it.each([
    ['a last text that is an amount', ['2', 'carrots', '3']],
    ['a first pair without amount', ['salt', 'pepper', '1', 'lemon']],
    ['a single text', ['salt']],
  ])('parseIngredients fails on %s', (_case, strs) => {
    expect(() => parseIngredients(texts(...strs))).toThrow(
      `Unable to convert text item nodes into ingredient list: ${strs.join(', ')}`,
    )
  })

  it.each([
    ['items 12 apart with height 5 start separate tips', [item('a', 0, 100, 5), item('b', 0, 88, 5)], ['a', 'b']],
    ['items 8 apart with height 5 join', [item('a', 0, 100, 5), item('b', 0, 92, 5)], ['a b']],
    ['exactly twice the height joins', [item('a', 0, 100, 5), item('b', 0, 90, 5), item('c', 0, 60, 5)], ['a b', 'c']],
    ['none', [], []],
  ])('parseRecipeTips: %s', (_case, items, tips) => expect(parseRecipeTips(items)).toEqual(tips))

  it.each([
    ['top first, then left', [item('Pan', 50, 80), item('Pot', 0, 80), item('Knife', 0, 100)], ['Knife', 'Pot', 'Pan']],
    [
      'a count joins the next text',
      [item('2', 0, 100), item('baking sheets', 14, 100), item('Pot', 0, 80)],
      ['2 baking sheets', 'Pot'],
    ],
    ['a last count stays alone', [item('Pot', 0, 100), item('2', 0, 80)], ['Pot', '2']],
  ])('parseRequiredTools: %s', (_case, items, tools) => expect(parseRequiredTools(items)).toEqual(tools))

  const strsOf = (s: ReturnType<typeof listSections>) => ({
    ingredients: s.ingredients.map((i) => i.str),
    tools: s.tools.map((i) => i.str),
    tips: s.tips.map((i) => i.str),
  })
  it.each([
    [
      'every heading, drawn out of order, blanks left out',
      [
        item('Recipe Tips', 0, 300),
        item('INGREDIENTS', 0, 700),
        item('1', 0, 680),
        item(' ', 5, 680),
        item('cup rice', 10, 680),
        item("You'll need", 0, 500),
        item('Pot', 0, 480),
        item('Rinse the rice.', 0, 280),
        item('Questions? Call us', 0, 30),
        item('Footer', 0, 10),
      ],
      { ingredients: ['1', 'cup rice'], tools: ['Pot'], tips: ['Rinse the rice.'] },
    ],
    [
      'no tips heading: an empty tips section, the tools end at the questions',
      [
        item('Ingredients', 0, 700),
        item('2', 0, 680),
        item('eggs', 10, 680),
        item("You'll Need", 0, 500),
        item('Pan', 0, 480),
        item('Questions?', 0, 30),
        item('x', 0, 10),
      ],
      { ingredients: ['2', 'eggs'], tools: ['Pan'], tips: [] },
    ],
    [
      'no questions heading: the last section runs to the end',
      [
        item('Ingredients', 0, 700),
        item('2', 0, 680),
        item('eggs', 10, 680),
        item('Recipe tips', 0, 300),
        item('Tip one', 0, 280),
        item('Tip two', 0, 200),
      ],
      { ingredients: ['2', 'eggs'], tools: [], tips: ['Tip one', 'Tip two'] },
    ],
    ['no heading at all', [item('2', 0, 680), item('eggs', 10, 680)], { ingredients: [], tools: [], tips: [] }],
  ])('listSections: %s', (_case, items, sections) => expect(strsOf(listSections(items))).toEqual(sections))
})
