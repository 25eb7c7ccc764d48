// A card's parts as the layouts read them and the recipe they make of them.
import type { EncodedPicture } from '../../clients/image'
import type { Amount } from '../units'

/** A text item as the reader gives it: x = transform[4], y = transform[5] (y up). */
export interface TextItem {
  str: string
  transform: number[]
  height: number
}

export interface PixelData {
  width: number
  height: number
  /** 1: 1-bit grey, 2: 8-bit RGB, 3: 8-bit RGBA. */
  kind: number
  data: Uint8Array | Uint8ClampedArray
  /** The reader's name of the picture's object in the file ("12R"). */
  ref?: string
}

/** A picture as painted on a page: its painted box from the view box's top-left corner, y down. */
export interface PaintedPicture {
  id: string
  imgData: PixelData
  left: number
  top: number
  width: number
  height: number
  /** The JPEG bytes, once made; absent for pixels of an unknown layout. */
  data?: Uint8Array
  /** Why the picture's pixels cannot be had; the card fails where it would store them. */
  unreadable?: string
  /** A picture too large for the reader, decoded by the image service at the size it is stored. */
  encoded?: EncodedPicture
}

/** A picture the card would store that cannot be had; `where` names it ("step 4 on page 2"). */
export class UnreadablePicture extends Error {
  constructor(
    readonly where: string,
    readonly reason: string,
  ) {
    super(`The picture of ${where} cannot be read: ${reason}`)
  }
}

/** The source's pixel size and kind with the stored (JPEG) bytes. */
export interface CardImage {
  width: number
  height: number
  kind: number
  data?: Uint8Array
}

export interface CardIngredient {
  name: string
  amount?: Amount
  unit: string
}

export interface CardStep {
  short_desc: string
  long_desc: string
  image?: CardImage
}

export interface CardRecipe {
  name: string
  subtitle: string
  description: string
  calories?: number
  estimatedTime?: { min: number; max: number }
  ingredients: CardIngredient[]
  tips: string[]
  requiredTools: string[]
  steps: CardStep[]
  thumbnail?: CardImage
  importedPath?: string
}

export interface Grid {
  columns: number[]
  rows: number[]
}

/** One page as the layouts read it. */
export interface CardPage {
  texts: TextItem[]
  pictures: PaintedPicture[]
  /** [x0, y0, x1, y1]; x1 is the width, y1 the height. */
  view: number[]
}

export const x = (item: TextItem) => item.transform[4]
export const y = (item: TextItem) => item.transform[5]

/** Where the parser's notes for standard error go: `ewrite`, or a caller's list held for its turn. */
export type Report = (text: string) => Promise<void>
