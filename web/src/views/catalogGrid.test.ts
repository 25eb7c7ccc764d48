import { describe, expect, it } from 'vitest'
import {
  blocksOf,
  cardsPerRowFor,
  gridColumnsFor,
  missingForLastRow,
  pageSizeFor,
  toolbarPaddingFor,
} from './catalogGrid'

describe('catalogue grid', () => {
  it.each([
    // content width, cards per row, page size, toolbar right padding
    [1180, 4, 20, 60],
    [1151, 3, 15, 319],
    [1152, 4, 20, 32],
    [288, 1, 5, 32],
    [287, 0, 25, 0],
    [0, 0, 25, 0],
  ])('a content width of %i gives %i per row, pages of %i, padding %i', (width, perRow, page, padding) => {
    const cards = cardsPerRowFor(width)
    expect(cards).toBe(perRow)
    expect(pageSizeFor(cards)).toBe(page)
    expect(toolbarPaddingFor(width, cards)).toBe(padding)
  })

  it('uses pages of 25 and no padding before the first measurement', () => {
    expect(pageSizeFor(undefined)).toBe(25)
    expect(toolbarPaddingFor(1180, undefined)).toBe(0)
  })

  it.each([
    // listed, cards per row, to read
    [20, 3, 1],
    [21, 3, 3],
    [0, 4, 4],
    [7, 4, 1],
    [20, 0, 0],
  ])('with %i listed and %i per row, tops up %i', (listed, perRow, missing) => {
    expect(missingForLastRow(listed, perRow)).toBe(missing)
  })

  it.each([
    // content width, columns the grid shows
    [796, 2],
    [544, 2],
    [543, 1],
    [100, 1],
  ])('a content width of %i shows %i columns', (width, columns) => {
    expect(gridColumnsFor(width)).toBe(columns)
  })

  it('splits the runs into blocks of whole rows, a run across a block boundary into both', () => {
    const runs = [
      { from: 0, to: 5 },
      { from: 5, to: 12 },
      { from: 12, to: 13 },
    ]
    expect(blocksOf(runs, 6)).toEqual([
      [
        { from: 0, to: 5 },
        { from: 5, to: 6 },
      ],
      [{ from: 6, to: 12 }],
      [{ from: 12, to: 13 }],
    ])
    expect(blocksOf(runs, Infinity)).toEqual([runs])
  })
})
