// Grid arithmetic of the recipe catalogue: a 256px card plus a 32px gap per column.
export const CARD_COLUMN_WIDTH = 288
export const CARD_GAP = 32
export const ROWS_PER_PAGE = 5
// Used as the row length until the grid has been measured.
export const UNMEASURED_CARDS_PER_ROW = 5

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
