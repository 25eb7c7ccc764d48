export interface CardText {
  text: string
  x: number
  top: number
  size: number
}
export interface CardPicture {
  left: number
  top: number
  width: number
  height: number
  pixelWidth?: number
  pixelHeight?: number
  format?: 'rgb' | 'gray1' | 'blank'
  /** Only this many bytes of the compressed stream. */
  cut?: number
}
export interface CardPageSpec {
  texts?: CardText[]
  pictures?: CardPicture[]
  size?: { width: number; height: number }
}
export const PAGE: { width: number; height: number }
export const NORMAL_CARD: Record<string, unknown>
export const FLIPPED_CARD: Record<string, unknown>
export function makePdf(pages: CardPageSpec[], options?: { inverseMatrices?: boolean }): Promise<Uint8Array>
export function normalCard(overrides?: Record<string, unknown>): Promise<Uint8Array>
export function flippedCard(overrides?: Record<string, unknown>): Promise<Uint8Array>
export function committedCards(): Promise<Record<string, Uint8Array>>
