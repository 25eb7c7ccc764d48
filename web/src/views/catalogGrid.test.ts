import { describe, expect, it } from 'vitest'
import { cardsPerRowFor, missingForLastRow, pageSizeFor, toolbarPaddingFor } from './catalogGrid'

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
})
