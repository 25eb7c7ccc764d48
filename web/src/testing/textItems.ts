// A card reader's text item, as the PDF library gives it, for tests that build pages as data.
import type { TextItem } from '../data/cards/types'

export const item = (str: string, x = 0, y = 0, height = 10): TextItem => ({
  str,
  transform: [height, 0, 0, height, x, y],
  height,
})
