// The card reader's layout functions on text items and pictures given as data.
import { afterEach, describe, expect, it, vi } from 'vitest'
import {
  detectGridDimensions,
  importFlippedRtlRecipe,
  importNormalPlatedLtrRecipe,
  parseStepsForFlippedRtlRecipe,
  parseStepsForNormalLtrRecipe,
} from './layouts'
import type { CardPage, PaintedPicture } from './types'
import { item } from '../../testing/textItems'

const picture = (left: number, top: number, width = 300, height = 170, tag = ''): PaintedPicture => ({
  id: tag || `${left},${top}`,
  imgData: { width: 60, height: 34, kind: 2, data: new Uint8Array(60 * 34 * 3) },
  left,
  top,
  width,
  height,
  data: new Uint8Array([0xff, 0xd8, left & 0xff]),
})

afterEach(() => vi.restoreAllMocks())

describe('steps', () => {
  it('detectGridDimensions: distinct floored lefts and tops in painting order', () => {
    const pictures = [picture(540.7, 40), picture(200.2, 40.9), picture(540, 410), picture(200, 410.5)]
    expect(detectGridDimensions(pictures)).toEqual({ columns: [540, 200], rows: [40, 410] })
  })

  it.each([
    [
      'a hair apart across a whole number',
      [
        [200, 420],
        [539.99996, 419.99996],
        [880, 420.00003],
      ],
      [200, 539, 880],
      [419],
    ],
    [
      'the least first',
      [
        [199.94, 40],
        [200, 40.05],
        [539.8, 410],
      ],
      [199, 539],
      [40, 410],
    ],
    [
      'a unit apart, as two',
      [
        [200, 40],
        [201, 41],
      ],
      [200, 201],
      [40, 41],
    ],
  ])('detectGridDimensions: positions less than a unit apart are one, %s', (_case, at, columns, rows) => {
    expect(detectGridDimensions(at.map(([left, top]) => picture(left, top)))).toEqual({ columns, rows })
  })

  // A normal back page: a 2 × 2 grid, titles of height 12 and texts of height 9.5 under each picture.
  const H = 792
  const W = 1224
  const at = (str: string, x: number, top: number, height: number) => item(str, x, H - top, height)
  const normalPictures = [picture(200, 40), picture(540, 40), picture(200, 410), picture(540, 410)]
  const normalTexts = [
    at('1. Prep', 200, 236, 12),
    at('Slice.', 200, 260, 9.5),
    at('Juice.', 200, 274, 9.5),
    at('tiny', 200, 290, 8),
    at('2. Mix', 540, 236, 12),
    at('Stir.', 540, 260, 9.5),
    at('3.', 200, 606, 12),
    at('Sear', 230, 606, 12),
    at('Sear well.', 200, 630, 9.5),
    // Number 5 where 4 is due: only a warning.
    at('5. Serve', 540, 606, 12),
    // 4 units left of the column and above the row still belong to the cell (5 units of slack).
    at('Enjoy!', 536, 408, 9.5),
  ]

  it('parseStepsForNormalLtrRecipe: cells from the grid, titles of height 11 and more, one picture each', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const steps = parseStepsForNormalLtrRecipe(normalTexts, detectGridDimensions(normalPictures), W, H, normalPictures)
    expect(steps.map((s) => [s.short_desc, s.long_desc, s.image?.data?.[2]])).toEqual([
      ['1. Prep', 'Slice. Juice.', 200],
      ['2. Mix', 'Stir.', 540 & 0xff],
      ['3. Sear', 'Sear well.', 200],
      ['5. Serve', 'Enjoy!', 540 & 0xff],
    ])
    expect(steps[0].image).toMatchObject({ width: 60, height: 34, kind: 2 })
    expect(warn.mock.calls.flat()).toEqual(["Found incorrect numbered step '5' for step 4."])
  })

  it('parseStepsForFlippedRtlRecipe: a step per cell, titles of height 18, no mention of the service', () => {
    const pictures = [picture(40, 40, 380, 200), picture(460, 40, 380, 200), picture(40, 410, 380, 200)]
    const flippedTexts = [
      at('1. Cook', 40, 266, 18),
      at('Simmer.', 40, 290, 10),
      at(' ', 80, 290, 0),
      at('#Plated', 40, 304, 10),
      at('2. Glaze', 460, 266, 18),
      at('Whisk.', 460, 290, 10),
      at('3. Roast', 40, 636, 18),
      at('4. Serve', 460, 636, 18),
      at('Plate it.', 460, 660, 10),
    ]
    const steps = parseStepsForFlippedRtlRecipe(flippedTexts, detectGridDimensions(pictures), 900, H, pictures)
    expect(steps.map((s) => [s.short_desc, s.long_desc, s.image?.data?.[2]])).toEqual([
      ['1. Cook', 'Simmer.', 40],
      ['2. Glaze', 'Whisk.', 460 & 0xff],
      ['3. Roast', '', 40],
      // Four cells but three pictures: the last step has none.
      ['4. Serve', 'Plate it.', undefined],
    ])
    expect(steps[3]).not.toHaveProperty('image')
  })

  it('parseStepsForFlippedRtlRecipe: a last row with fewer steps than cells ends at the first empty cell', () => {
    const lefts = [40, 300, 560]
    const pictures = [0, 1, 2, 3, 4].map((i) => picture(lefts[i % 3], i < 3 ? 40 : 410, 240, 200))
    const texts = pictures.flatMap((p, i) => [
      at(`${i + 1}. Step`, p.left, p.top + 226, 18),
      at(`Do ${i + 1}.`, p.left, p.top + 250, 10),
    ])
    const steps = parseStepsForFlippedRtlRecipe(texts, detectGridDimensions(pictures), 900, H, pictures)
    expect(steps.map((s) => [s.short_desc, s.long_desc])).toEqual(
      [1, 2, 3, 4, 5].map((n) => [`${n}. Step`, `Do ${n}.`]),
    )
  })

  it.each([
    [
      'a title without its number',
      [at('Prep', 200, 236, 12), at('Slice.', 200, 260, 9.5)],
      'Unable to parse step name step in \'Prep\'. All steps: ["Prep","Slice."]',
    ],
    ['a cell without texts', [], "Unable to parse step name step in ''. All steps: []"],
    [
      'a number without its full stop',
      [at('1 Prep', 200, 236, 12)],
      'Unable to parse step name step in \'1 Prep\'. All steps: ["1 Prep"]',
    ],
  ])('parseStepsForNormalLtrRecipe fails on %s', (_case, cellTexts, message) => {
    const pictures = [picture(200, 40)]
    expect(() => parseStepsForNormalLtrRecipe(cellTexts, detectGridDimensions(pictures), W, H, pictures)).toThrow(
      message,
    )
  })
})

describe('layouts', () => {
  const H = 792
  const at = (str: string, x: number, top: number, height: number) => item(str, x, H - top, height)
  const view = [0, 0, 1224, H]
  const backOf = (listX: number, stepLeft: number, titleHeight: number): CardPage => ({
    view,
    pictures: [picture(stepLeft, 40, 300, 170, 'step'), picture(listX, 600, 60, 40, 'logo')],
    texts: [
      at('Ingredients', listX, 40, 12),
      at('2', listX, 60, 10),
      at('eggs', listX + 10, 60, 10),
      at("You'll need", listX, 100, 12),
      at('Pan', listX, 120, 10),
      at('Recipe Tips', listX, 160, 12),
      at('Use fresh eggs.', listX, 180, 8),
      at('1. Whisk', stepLeft, 236, titleHeight),
      at('Beat the eggs.', stepLeft, 260, 10),
    ],
  })
  const lists = { ingredients: [{ name: 'egg', unit: 'item' }], requiredTools: ['Pan'], tips: ['Use fresh eggs.'] }

  it.each([
    [
      'title and subtitle, time and calories on the right',
      [
        at('Chicken Tacos', 40, 600, 28),
        at('with Lime Crema', 40, 640, 16),
        at('30–40 minutes', 760, 560, 12),
        at('650 Calories per serving', 760, 580, 12),
        at('Warm tortillas ,', 760, 620, 12),
        at('crisp cabbage.', 760, 640, 12),
      ],
      {
        name: 'Chicken Tacos with Lime Crema',
        description: 'Warm tortillas, crisp cabbage.',
        calories: 650,
        estimatedTime: { min: 30, max: 40 },
      },
    ],
    [
      'no subtitle, no time, no calories',
      [at('Frittata', 40, 600, 28), at('Quick and easy.', 760, 620, 12)],
      { name: 'Frittata', description: 'Quick and easy.', calories: undefined, estimatedTime: undefined },
    ],
    [
      'no title',
      [at('Only a description', 760, 620, 12)],
      { name: 'unknown recipe', description: 'Only a description' },
    ],
  ])('importNormalPlatedLtrRecipe: %s', (_case, frontTexts, expected) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const front: CardPage = {
      view,
      texts: frontTexts,
      pictures: [picture(10, 100, 500), picture(0, 0, 700, 500, 'hero')],
    }
    const recipe = importNormalPlatedLtrRecipe(front, backOf(30, 200, 12))
    const { calories, estimatedTime, ...rest } = expected as { calories?: number; estimatedTime?: object }
    expect(recipe).toMatchObject({ ...rest, subtitle: '', ...lists })
    expect({ calories: recipe.calories, estimatedTime: recipe.estimatedTime }).toEqual({ calories, estimatedTime })
    expect(recipe.thumbnail?.data).toEqual(new Uint8Array([0xff, 0xd8, 0]))
    expect(recipe.steps).toEqual([
      {
        short_desc: '1. Whisk',
        long_desc: 'Beat the eggs.',
        image: { width: 60, height: 34, kind: 2, data: new Uint8Array([0xff, 0xd8, 200]) },
      },
    ])
  })

  it.each([
    [
      'times summed, calories in their own words, description of large texts',
      [
        at('Miso Salmon', 40, 200, 28),
        at('Calories Per Serving: 540', 40, 260, 12),
        at('10–15 minutes', 40, 280, 12),
        at('5-10 minutes', 40, 296, 12),
        at('Sweet glaze', 640, 600, 14),
        at('small print', 640, 680, 10),
      ],
      { name: 'Miso Salmon', description: 'Sweet glaze', calories: 540, estimatedTime: { min: 15, max: 25 } },
    ],
    [
      'no time',
      [at('Miso Salmon', 40, 200, 28)],
      { name: 'Miso Salmon', description: '', estimatedTime: { min: 0, max: 0 } },
    ],
  ])('importFlippedRtlRecipe: %s', (_case, frontTexts, expected) => {
    const front: CardPage = { view, texts: frontTexts, pictures: [picture(500, 0, 724, 520, 'hero')] }
    const recipe = importFlippedRtlRecipe(front, backOf(920, 40, 18))
    expect(recipe).toMatchObject({ ...expected, subtitle: '', ...lists })
    expect(recipe.steps.map((s) => [s.short_desc, s.long_desc, s.image?.data?.[2]])).toEqual([
      ['1. Whisk', 'Beat the eggs.', 40],
    ])
  })
})
