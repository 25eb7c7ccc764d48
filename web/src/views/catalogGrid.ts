// Grid arithmetic of the recipe catalogue: a 256px card plus a 32px gap per column.
export const CARD_COLUMN_WIDTH = 288
export const CARD_GAP = 32
export const ROWS_PER_PAGE = 5
// Used as the row length until the grid has been measured.
export const UNMEASURED_CARDS_PER_ROW = 5
// Whole rows in each block of the grid: a card that changes size (its picture arriving) lays out
// its block's cards and the list of blocks, where one grid laid out every card shown.
export const ROWS_PER_BLOCK = 10

/** Cards [from, to) rendered together. */
export interface Span {
  from: number
  to: number
}

export function cardsPerRowFor(contentWidth: number): number {
  return Math.max(0, Math.floor(contentWidth / CARD_COLUMN_WIDTH))
}

export function pageSizeFor(cardsPerRow: number | undefined): number {
  return ROWS_PER_PAGE * (cardsPerRow ? cardsPerRow : UNMEASURED_CARDS_PER_ROW)
}

// Right padding that makes the search bar end where the last card column ends.
export function toolbarPaddingFor(contentWidth: number, cardsPerRow: number | undefined): number {
  if (!cardsPerRow) return 0
  return contentWidth - CARD_COLUMN_WIDTH * cardsPerRow + CARD_GAP
}

// The columns the cards' grid shows in a content width: as many 256px cards as fit with the gaps
// between them, and at least one (as the grid's automatic fill has them).
export function gridColumnsFor(contentWidth: number): number {
  return Math.max(1, Math.floor((contentWidth + CARD_GAP) / CARD_COLUMN_WIDTH))
}

// The grid's blocks of `size` cards, each one its runs' parts: only the last block may hold a
// partial row, so the rows run on from block to block without a gap.
export function blocksOf(runs: readonly Span[], size: number): Span[][] {
  const blocks: Span[][] = []
  for (const run of runs) {
    for (let from = run.from; from < run.to;) {
      const k = Math.floor(from / size)
      const to = Math.min(run.to, (k + 1) * size)
      ;(blocks[k] ??= []).push({ from, to })
      from = to
    }
  }
  return blocks
}

// Recipes to read so that the last row is full; a whole row when it already is.
export function missingForLastRow(listed: number, cardsPerRow: number): number {
  if (cardsPerRow <= 0) return 0
  return cardsPerRow - (listed % cardsPerRow)
}

// Inner width without scroll bar and without the element's own left and right padding.
export function contentWidthOf(el: HTMLElement): number {
  const style = getComputedStyle(el)
  return el.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0)
}
