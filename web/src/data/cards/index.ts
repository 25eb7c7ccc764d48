// Recipe cards of the meal-kit service as PDFs: two pages, read from the
// positions, sizes and texts of their text items and the positions and pixels
// of their pictures. The front carries the picture, title, time, calories and
// description; the back the lists (ingredients, tools, tips) in one column and
// a grid of numbered steps with pictures beside it. Every threshold is in PDF
// units at scale 1.
import { Inflate } from 'pako'
import type { PDFPageProxy } from 'pdfjs-dist/legacy/build/pdf.mjs'
import { messageOf, releaseBuffer } from '../../clients/bridge'
import { bytesView, concatBytes } from '../../clients/bytes'
import { FilterType, Image, ImageType } from '../../clients/image'
import { ewrite } from '../../clients/stdout'
import { Amount, Fraction } from '../units'

type PdfReader = typeof import('pdfjs-dist/legacy/build/pdf.mjs')
let reader: Promise<PdfReader> | undefined

// The reader inflates a picture with the platform's decompressor and reads its
// output with for-await, which WebKit's streams do not offer: it then inflates
// in script instead, several times slower, in buffers grown by doubling. The
// bytes are the same either way.
function iterableStreams(): void {
  const proto = globalThis.ReadableStream?.prototype as object | undefined
  if (!proto || Symbol.asyncIterator in proto) return
  Object.defineProperty(proto, Symbol.asyncIterator, {
    configurable: true,
    writable: true,
    value: async function* (this: ReadableStream<unknown>) {
      const chunks = this.getReader()
      try {
        for (;;) {
          const { done, value } = await chunks.read()
          if (done) return
          yield value
        }
      } finally {
        chunks.releaseLock()
      }
    },
  })
}

// A picture inflated in pieces of a megabyte, then joined in a buffer of its
// own size; the pieces are freed at once, not left to a collection.
const INFLATED_PIECE = 1 << 20

function inflating(): TransformStream<BufferSource, Uint8Array<ArrayBuffer>> {
  const inflater = new Inflate({ chunkSize: INFLATED_PIECE })
  const pieces: Uint8Array[] = []
  inflater.onData = (piece) => void pieces.push(piece as Uint8Array)
  return new TransformStream({
    transform: (chunk) => void inflater.push(bytesView(chunk), false),
    flush: (controller) => {
      inflater.push(new Uint8Array(0), true)
      if (inflater.err) throw new Error(inflater.msg || `cannot inflate: ${inflater.err}`)
      controller.enqueue(concatBytes(pieces))
      for (const piece of pieces) releaseBuffer(piece.buffer)
    },
  })
}

// WebKit's DecompressionStream never frees a stream's inflater, about 40 KB:
// a run's memory grew by some 270 KB with each card's seven pictures. The
// reader's one format, "deflate", is inflated in script instead. The bytes
// are the same; a stream refused here errs as the platform's does, and the
// reader then inflates it itself.
function inflateInScript(): void {
  const platform = globalThis.DecompressionStream as (typeof globalThis.DecompressionStream & { inScript?: true }) | undefined
  if (!platform || platform.inScript) return
  function Decompression(format: CompressionFormat): DecompressionStream {
    return format === 'deflate' ? inflating() : new platform!(format)
  }
  Object.assign(Decompression, { inScript: true })
  globalThis.DecompressionStream = Decompression as unknown as typeof globalThis.DecompressionStream
}

// The reader is set up on first use: only the import needs it, and set up at
// start it would hold back the window's first cards.
// It parses in the page's own thread: with its worker code on the global
// object it starts no worker and talks to it through a loopback port.
function pdfReader(): Promise<PdfReader> {
  iterableStreams()
  inflateInScript()
  reader ??= Promise.all([import('pdfjs-dist/legacy/build/pdf.mjs'), import('pdfjs-dist/legacy/build/pdf.worker.mjs')]).then(
    ([loaded, worker]) => {
      ;(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = worker
      return loaded
    },
  )
  return reader
}

export const MAX_IMAGE_WIDTH = 800
export const MAX_IMAGE_HEIGHT = 800
export const JPEG_QUALITY = 90
// Pictures of more pixels than this are left out unread: decoded whole, one of 12,000 × 12,000
// took a minute and gigabytes before it could be scaled to 800 × 800.
export const MAX_PICTURE_PIXELS = 4096 * 4096
export const backPageLeftColumn = 190
export const flippedBackPageRightColumn = 900
export const MINUTES_REGEX = /(\d+)[-–](\d+)\s+minutes/
export const CALORIES_REGEX = /(\d+)\s+calories\s+per\s+serving/i
export const ALTERNATE_CALORIES_REGEX = /Calories\s+Per\s+Serving:\s+(\d+)/i
export const AMOUNT_REGEX = /^[\d\s\u00BC-\u00BE\u2150-\u215E/]+$/
export const FRACTIONAL_REGEX = /[/\u00BC-\u00BE\u2150-\u215E]/

export const UNICODE_FRACTION_REPLACE: Readonly<Record<string, [number, number]>> = Object.freeze({
  '¼': [1, 4],
  '½': [1, 2],
  '¾': [3, 4],
  '⅐': [1, 7],
  '⅑': [1, 9],
  '⅒': [1, 10],
  '⅓': [1, 3],
  '⅔': [2, 3],
  '⅕': [1, 5],
  '⅖': [2, 5],
  '⅗': [3, 5],
  '⅘': [4, 5],
  '⅙': [1, 6],
  '⅚': [5, 6],
  '⅛': [1, 8],
  '⅜': [3, 8],
  '⅝': [5, 8],
  '⅞': [7, 8],
})

export const RECOGNIZED_UNITS: ReadonlySet<string> = new Set([
  'teaspoon',
  'tsp',
  'tablespoon',
  'tbsp',
  'ounce',
  'cup',
  'pint',
  'pt',
  'quart',
  'qt',
  'gallon',
  'gal',
  'ml',
  'liter',
  'litre',
  'pound',
  'lb',
  'oz',
  'mg',
  'gram',
  'g',
  'kg',
  'kilogram',
  'packet',
  'clove',
  'container',
])

// The recipe store keeps the same table; this module holds its own copy.
const UNIT_SHORTHANDS_TO_LONG: Readonly<Record<string, string>> = Object.freeze({
  '': 'item',
  tsp: 'teaspoon',
  tbsp: 'tablespoon',
  pound: 'lb',
  pounds: 'lbs',
})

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

const x = (item: TextItem) => item.transform[4]
const y = (item: TextItem) => item.transform[5]

// --- text helpers

/**
 * Drops empty texts, and a text equal to the one kept just before it in the
 * list, so that of a run of equal texts the first, third, ... remain.
 */
export function cleanTextItems<T extends TextItem>(items: readonly T[]): T[] {
  const kept: T[] = []
  let previousKept = false
  items.forEach((item, i) => {
    const keep = item.str !== '' && !(previousKept && items[i - 1].str === item.str)
    if (keep) kept.push(item)
    previousKept = keep
  })
  return kept
}

/** Lower case, ASCII letters, digits and white space only, trimmed. */
export function cleanTextItemStr(item: TextItem): string {
  return item.str
    .toLowerCase()
    .replace(/[^a-z0-9\s]/g, '')
    .trim()
}

export function concatText(items: readonly TextItem[]): string {
  return items
    .map((item) => item.str)
    .join(' ')
    .replace(/ {2,}/g, ' ')
    .replace(/ ([,.;!?])/g, '$1')
    .replace(/ $/, '')
}

// --- amounts

/** A vulgar-fraction character or a text the fraction library reads ("1/2", "3"). */
export function parseFractional(text: string): Fraction | undefined {
  const vulgar = UNICODE_FRACTION_REPLACE[text]
  if (vulgar) return new Fraction(vulgar[0], vulgar[1])
  try {
    return new Fraction(text)
  } catch {
    console.warn(`Could not parse fraction ${text}.`)
    return undefined
  }
}

const SLASH_AMOUNT = /^(?:(\d+)\s+)?(\d+\/\d+)/
const VULGAR_AMOUNT = /^(\d*)\s*([\u00BC-\u00BE\u2150-\u215E]?)/

/**
 * The amount at the start of a text: a whole number, a fraction (a vulgar
 * fraction character or digits with a slash) or both ("1 ½", "1 1/2"). What
 * follows is ignored; a whole number of 0 counts as none.
 */
export function parseStringAmount(text: string): Fraction | undefined {
  const trimmed = text.trim()
  if (trimmed === '') return undefined
  const slash = SLASH_AMOUNT.exec(trimmed)
  const [, digits = '', fractionText = ''] = slash ?? VULGAR_AMOUNT.exec(trimmed)!
  const whole = digits === '' ? 0 : Number(digits)
  if (fractionText === '') return whole === 0 ? undefined : new Fraction(whole)
  const fraction = parseFractional(fractionText)
  if (!fraction) return whole === 0 ? undefined : new Fraction(whole)
  return fraction.add(whole)
}

// --- lists

function isAmountText(text: string): boolean {
  return AMOUNT_REGEX.test(text.trim())
}

function ingredientListError(texts: string[]): Error {
  return new Error(`Unable to convert text item nodes into ingredient list: ${texts.join(', ')}`)
}

function makeIngredient(nameText: string, amountText: string | undefined): CardIngredient {
  let name = nameText
  let unit = ''
  const words = nameText.trim().split(/\s+/)
  const first = words[0]
  const singular = first.replace(/s$/, '')
  if (RECOGNIZED_UNITS.has(first) || RECOGNIZED_UNITS.has(singular)) {
    unit = singular
    name = words.slice(1).join(' ')
  }
  name = name.replace(/,\s+divided$/, '')
  if (unit === '') {
    unit = 'item'
    name = name.replace(/s$/, '')
  }
  const fraction = amountText === undefined ? undefined : parseStringAmount(amountText)
  const unitName = Object.hasOwn(UNIT_SHORTHANDS_TO_LONG, unit) ? UNIT_SHORTHANDS_TO_LONG[unit] : unit
  return { name, ...(fraction ? { amount: new Amount(fraction, unitName) } : {}), unit }
}

// Amount texts drawn apart are one amount. A whole number and a slash fraction are kept apart
// by a blank, so that "1" and "1/2" read as 1 1/2, not 11/2; "1" and "½" need none.
function joinAmounts(held: string, next: string): string {
  return /\d$/.test(held) && /^\d+\//.test(next) ? `${held} ${next}` : held + next
}

/** Pairs of an amount and a name, in either order; a text without an amount continues the last name. */
export function parseIngredients(items: readonly TextItem[]): CardIngredient[] {
  const texts: string[] = []
  for (const { str } of items) {
    if (texts.length > 0 && isAmountText(str) && isAmountText(texts[texts.length - 1]))
      texts[texts.length - 1] = joinAmounts(texts[texts.length - 1], str)
    else texts.push(str)
  }
  const ingredients: CardIngredient[] = []
  for (let i = 0; i < texts.length; ) {
    const current = texts[i]
    const last = ingredients[ingredients.length - 1]
    if (i === texts.length - 1) {
      if (!last || isAmountText(current)) throw ingredientListError(texts)
      last.name += ` ${current}`
      break
    }
    const next = texts[i + 1]
    if (isAmountText(current)) ingredients.push(makeIngredient(next, current))
    else if (isAmountText(next)) ingredients.push(makeIngredient(current, next))
    else if (!last) throw ingredientListError(texts)
    else {
      last.name += ` ${current}`
      i += 1
      continue
    }
    i += 2
  }
  return ingredients
}

/** A new tip starts where an item lies more than twice its height below the one before. */
export function parseRecipeTips(items: readonly TextItem[]): string[] {
  const tips: string[] = []
  items.forEach((item, i) => {
    if (i === 0 || y(items[i - 1]) - y(item) > 2 * item.height) tips.push(item.str)
    else tips[tips.length - 1] += ` ${item.str}`
  })
  return tips
}

/** One tool per text, top to bottom; a count joins the text after it ("2 baking sheets"). */
export function parseRequiredTools(items: readonly TextItem[]): string[] {
  const sorted = [...items].sort((a, b) => y(b) - y(a) || x(a) - x(b))
  const tools: string[] = []
  for (let i = 0; i < sorted.length; i++) {
    const text = sorted[i].str
    if (/^\d+$/.test(text.trim()) && i < sorted.length - 1) {
      tools.push(`${text} ${sorted[i + 1].str}`)
      i++
    } else tools.push(text)
  }
  return tools
}

const byYDescending = (items: readonly TextItem[]) => [...items].sort((a, b) => y(b) - y(a))

interface Sections {
  ingredients: TextItem[]
  tools: TextItem[]
  tips: TextItem[]
}

/**
 * The list column cut at its headings. A heading that the card lacks gives an
 * empty section and bounds no other one.
 */
export function listSections(column: readonly TextItem[]): Sections {
  const texts = byYDescending(column)
  const position = (match: (clean: string) => boolean) => texts.findIndex((item) => match(cleanTextItemStr(item)))
  const headings = [
    { key: 'ingredients', at: position((c) => c === 'ingredients') },
    { key: 'tools', at: position((c) => c === 'youll need') },
    { key: 'tips', at: position((c) => c === 'recipe tips') },
    { key: 'questions', at: position((c) => c.startsWith('questions')) },
  ]
    .filter((heading) => heading.at >= 0)
    .sort((a, b) => a.at - b.at)
  const sections: Record<string, TextItem[]> = { ingredients: [], tools: [], tips: [] }
  headings.forEach((heading, i) => {
    const end = i + 1 < headings.length ? headings[i + 1].at : texts.length
    sections[heading.key] = texts.slice(heading.at + 1, end).filter((item) => item.str.trim() !== '')
  })
  return sections as unknown as Sections
}

// --- pictures

function multiply(m: number[], n: number[]): number[] {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ]
}

// The box the unit square takes on the page under a transform (device space, y down).
function paintedBox(transform: number[]) {
  const xs: number[] = []
  const ys: number[] = []
  for (const [u, v] of [
    [0, 0],
    [1, 0],
    [0, 1],
    [1, 1],
  ]) {
    xs.push(transform[0] * u + transform[2] * v + transform[4])
    ys.push(transform[1] * u + transform[3] * v + transform[5])
  }
  const left = Math.min(...xs)
  const top = Math.min(...ys)
  return { left, top, width: Math.max(...xs) - left, height: Math.max(...ys) - top }
}

function pageObject(page: PDFPageProxy, id: string): Promise<PixelData | null> {
  const objects = id.startsWith('g_') ? page.commonObjs : page.objs
  return new Promise((resolve) => objects.get(id, resolve))
}

/**
 * Every picture the page paints, in painting order, with its painted box at
 * scale 1. The page's drawing operations are followed for their transforms
 * rather than drawn: the result is the same as a rendering hook's without
 * rasterising the page.
 */
export async function paintedPictures(page: PDFPageProxy): Promise<PaintedPicture[]> {
  const { OPS, AnnotationMode } = await pdfReader()
  const operators = await page.getOperatorList({ annotationMode: AnnotationMode.DISABLE })
  const device = page.getViewport({ scale: 1 }).transform
  const stack: number[][] = []
  let transform = [1, 0, 0, 1, 0, 0]
  const found: Promise<PaintedPicture | null>[] = []
  const paint = (id: string, pixels: Promise<PixelData | null>, at: number[]) => {
    const box = paintedBox(multiply(device, at))
    found.push(pixels.then((imgData) => (imgData?.data ? { id, imgData, ...box } : null)))
  }
  operators.fnArray.forEach((fn, i) => {
    const args = operators.argsArray[i]
    switch (fn) {
      case OPS.save:
        stack.push(transform)
        break
      case OPS.restore:
        transform = stack.pop() ?? transform
        break
      case OPS.transform:
        transform = multiply(transform, args)
        break
      case OPS.paintFormXObjectBegin:
        stack.push(transform)
        if (Array.isArray(args[0]) && args[0].length === 6) transform = multiply(transform, args[0])
        break
      case OPS.paintFormXObjectEnd:
        transform = stack.pop() ?? transform
        break
      case OPS.paintImageXObject:
        paint(args[0], pageObject(page, args[0]), transform)
        break
      case OPS.paintInlineImageXObject:
        paint(`inline_${i}`, Promise.resolve(args[0]), transform)
        break
      case OPS.paintImageXObjectRepeat: {
        const [id, scaleX, scaleY, positions] = args as [string, number, number, number[]]
        for (let p = 0; p < positions.length; p += 2)
          paint(id, pageObject(page, id), multiply(transform, [scaleX, 0, 0, scaleY, positions[p], positions[p + 1]]))
        break
      }
    }
  })
  return (await Promise.all(found)).filter((picture): picture is PaintedPicture => picture !== null)
}

/** Width and height within 800 × 800, keeping the aspect; the computed side rounded, halves up. */
function fittedSize(width: number, height: number): [number, number] {
  if (width <= MAX_IMAGE_WIDTH && height <= MAX_IMAGE_HEIGHT) return [width, height]
  if (width < height) return [Math.round((width * MAX_IMAGE_HEIGHT) / height), MAX_IMAGE_HEIGHT]
  return [MAX_IMAGE_WIDTH, Math.round((height * MAX_IMAGE_WIDTH) / width)]
}

/** Where the parser's notes for standard error go: `ewrite`, or a caller's list held for its turn. */
export type Report = (text: string) => Promise<void>

/** `handed` is called once the picture's pixels are with the image service, or it has none to send. */
async function encodePicture(picture: PaintedPicture, report: Report, handed: () => void): Promise<void> {
  const { width, height, data } = picture.imgData
  const type =
    data.length === width * height * 3 ? ImageType.Rgb : data.length === width * height * 4 ? ImageType.Rgba : null
  if (!type) {
    handed()
    const warning = `WARNING: unknown imgData format for image ${picture.id}`
    console.warn(warning)
    await report(warning)
    return
  }
  let image: Image
  try {
    // The client sends only the bytes the array views: no copy of them is needed.
    image = await Image.from_vec(type, width, height, data)
  } finally {
    handed()
  }
  try {
    const [scaledWidth, scaledHeight] = fittedSize(width, height)
    if (scaledWidth !== width || scaledHeight !== height)
      await image.resize(scaledWidth, scaledHeight, FilterType.Lanczos3)
    picture.data = await image.encode_jpeg(JPEG_QUALITY)
  } finally {
    await image.destroy().catch((e: unknown) => console.warn(`could not destroy picture: ${messageOf(e)}`))
  }
}

/**
 * Gives the pictures their JPEG bytes (scaled to fit 800 × 800). All are
 * processed together; the first that fails fails them once every one has ended.
 */
export async function encodePictures(
  pictures: PaintedPicture[],
  report: Report = ewrite,
  handed: () => void = () => undefined,
): Promise<PaintedPicture[]> {
  const ended = await Promise.allSettled(
    pictures.map((picture) =>
      encodePicture(picture, report, handed).catch(async (error: unknown) => {
        const note = `Failed to process image: ${messageOf(error)}`
        console.error(note)
        await report(note).catch(() => undefined)
        throw error
      }),
    ),
  )
  const failed = ended.find((result) => result.status === 'rejected')
  if (failed) throw failed.reason
  return pictures
}

/** The page's pictures, each with its JPEG bytes. */
export async function getPageImages(page: PDFPageProxy): Promise<PaintedPicture[]> {
  return encodePictures(await paintedPictures(page))
}

// The reader leaves out a picture above its size limit and tells only its console, at warning
// level. While cards are read, those lines are counted for each card being read, and the
// reader's other warnings dropped, as at error level.
const LEFT_OUT_WARNING = 'Warning: Image exceeded maximum allowed size and was removed.'
const reading = new Set<{ leftOut: number }>()
let consoleLog: typeof console.log | undefined

function watchLeftOut(): { leftOut: number; end: () => void } {
  if (!consoleLog) {
    const log = (consoleLog = console.log)
    console.log = (...args: unknown[]) => {
      const text = typeof args[0] === 'string' ? args[0] : ''
      if (text === LEFT_OUT_WARNING) for (const card of reading) card.leftOut++
      else if (!text.startsWith('Warning: ')) log.apply(console, args)
    }
  }
  const card = {
    leftOut: 0,
    end: () => {
      reading.delete(card)
      if (reading.size === 0 && consoleLog) {
        console.log = consoleLog
        consoleLog = undefined
      }
    },
  }
  reading.add(card)
  return card
}

function imageRecord(picture: PaintedPicture | undefined): CardImage | undefined {
  if (!picture) return undefined
  const { width, height, kind } = picture.imgData
  return { width, height, kind, ...(picture.data ? { data: picture.data } : {}) }
}

// --- steps

/** Columns and rows of a step grid: distinct floored lefts and tops, in order of appearance. */
export function detectGridDimensions(pictures: readonly PaintedPicture[]): Grid {
  const columns: number[] = []
  const rows: number[] = []
  for (const picture of pictures) {
    const left = Math.floor(picture.left)
    const top = Math.floor(picture.top)
    if (!columns.includes(left)) columns.push(left)
    if (!rows.includes(top)) rows.push(top)
  }
  return { columns, rows }
}

interface StepRules {
  count: number
  /** A grid with fewer steps than cells: the steps end at the first cell without texts or picture. */
  endAtEmptyCell: boolean
  /** Subtracted from every cell bound. */
  inset: number
  minHeight: number
  titleHeight: number
  keepInBody: (item: TextItem) => boolean
}

function parseSteps(
  texts: readonly TextItem[],
  grid: Grid,
  pageWidth: number,
  pageHeight: number,
  pictures: readonly PaintedPicture[],
  rules: StepRules,
): CardStep[] {
  const { columns, rows } = grid
  const steps: CardStep[] = []
  for (let i = 0; i < rules.count; i++) {
    const row = Math.floor(i / columns.length)
    const column = i % columns.length
    const top = rows[row] - rules.inset
    const bottom = (rows[row + 1] ?? pageHeight) - rules.inset
    const left = columns[column] - rules.inset
    const right = (columns[column + 1] ?? pageWidth) - rules.inset
    const cell = byYDescending(
      texts.filter(
        (item) =>
          x(item) >= left &&
          x(item) < right &&
          pageHeight - y(item) >= top &&
          pageHeight - y(item) < bottom &&
          item.height > rules.minHeight,
      ),
    )
    const picture = pictures.find((p) => p.left >= left && p.left < right && p.top >= top && p.top < bottom)
    if (rules.endAtEmptyCell && cell.length === 0 && !picture) break
    const title = concatText(cell.filter((item) => item.height >= rules.titleHeight))
    const number = /^(\d+)\.\s/.exec(title)?.[1]
    if (number === undefined)
      throw new Error(
        `Unable to parse step name step in '${title}'. All steps: ${JSON.stringify(cell.map((item) => item.str))}`,
      )
    if (Number(number) !== i + 1) console.warn(`Found incorrect numbered step '${number}' for step ${i + 1}.`)
    const body = cell.filter((item) => item.height < rules.titleHeight && rules.keepInBody(item))
    const image = imageRecord(picture)
    steps.push({ short_desc: title, long_desc: concatText(body), ...(image ? { image } : {}) })
  }
  return steps
}

/** Steps from the step texts, the grid, the page's width and height and the step pictures. */
export type StepParser = (
  texts: readonly TextItem[],
  grid: Grid,
  pageWidth: number,
  pageHeight: number,
  pictures: readonly PaintedPicture[],
) => CardStep[]

/** One step per step picture; cells start 5 units before each row and column. */
export const parseStepsForNormalLtrRecipe: StepParser = (texts, grid, pageWidth, pageHeight, pictures) =>
  parseSteps(texts, grid, pageWidth, pageHeight, pictures, {
    count: pictures.length,
    endAtEmptyCell: false,
    inset: 5,
    minHeight: 8,
    titleHeight: 11,
    keepInBody: () => true,
  })

/** One step per grid cell up to the first empty one; the service's own mentions stay out of the step texts. */
export const parseStepsForFlippedRtlRecipe: StepParser = (texts, grid, pageWidth, pageHeight, pictures) =>
  parseSteps(texts, grid, pageWidth, pageHeight, pictures, {
    count: grid.rows.length * grid.columns.length,
    endAtEmptyCell: true,
    inset: 0,
    minHeight: -Infinity,
    titleHeight: 18,
    keepInBody: (item) => !item.str.toLowerCase().includes('plated'),
  })

// --- layouts

function title(front: CardPage, mid: number): string {
  const texts = front.texts.filter((item) => item.height > 20 && x(item) < mid)
  if (texts.length > 0) return concatText(texts)
  console.warn('Unable to find recipe name!')
  return 'unknown recipe'
}

function thumbnail(front: CardPage, mid: number): CardImage | undefined {
  return imageRecord(front.pictures.find((picture) => picture.width > mid))
}

function lists(column: readonly TextItem[]) {
  const sections = listSections(column)
  return {
    ingredients: parseIngredients(sections.ingredients),
    requiredTools: parseRequiredTools(sections.tools),
    tips: parseRecipeTips(sections.tips),
  }
}

/** Lists left of x = 190, the step grid to their right. */
export function importNormalPlatedLtrRecipe(front: CardPage, back: CardPage): CardRecipe {
  const mid = front.view[2] / 2
  const subtitleTexts = front.texts.filter((item) => item.height > 10 && item.height < 20 && x(item) < mid)
  const subtitle = subtitleTexts.length > 0 ? concatText(subtitleTexts) : undefined
  const right = front.texts.filter((item) => x(item) > mid)
  const caloriesText = right.find((item) => CALORIES_REGEX.test(item.str))
  const timeText = right.find((item) => MINUTES_REGEX.test(item.str))
  const time = timeText && MINUTES_REGEX.exec(timeText.str)!
  const stepPictures = back.pictures.filter((p) => p.left > backPageLeftColumn && p.width > 100)
  const [, , pageWidth, pageHeight] = front.view
  const name = title(front, mid)
  return {
    name: subtitle ? `${name} ${subtitle}` : name,
    subtitle: '',
    description: concatText(right.filter((item) => item !== caloriesText && item !== timeText)),
    ...(caloriesText ? { calories: Number(CALORIES_REGEX.exec(caloriesText.str)![1]) } : {}),
    ...(time ? { estimatedTime: { min: Number(time[1]), max: Number(time[2]) } } : {}),
    ...lists(back.texts.filter((item) => x(item) < backPageLeftColumn)),
    steps: parseStepsForNormalLtrRecipe(
      back.texts.filter((item) => x(item) > backPageLeftColumn),
      detectGridDimensions(stepPictures),
      pageWidth,
      pageHeight,
      stepPictures,
    ),
    ...optional('thumbnail', thumbnail(front, mid)),
  }
}

/** The step grid left of x = 900, the lists to its right. */
export function importFlippedRtlRecipe(front: CardPage, back: CardPage): CardRecipe {
  const mid = front.view[2] / 2
  const left = front.texts.filter((item) => x(item) < mid)
  const caloriesText = left.find((item) => ALTERNATE_CALORIES_REGEX.test(item.str))
  const timeTexts = left.filter((item) => MINUTES_REGEX.test(item.str))
  const estimatedTime = { min: 0, max: 0 }
  for (const item of timeTexts) {
    const [, min, max] = MINUTES_REGEX.exec(item.str)!
    estimatedTime.min += Number(min)
    estimatedTime.max += Number(max)
  }
  const description = front.texts.filter(
    (item) => x(item) > mid && item.height >= 14 && item !== caloriesText && !timeTexts.includes(item),
  )
  const stepPictures = back.pictures.filter((p) => p.left < flippedBackPageRightColumn && p.width > 100)
  const [, , pageWidth, pageHeight] = front.view
  return {
    name: title(front, mid),
    subtitle: '',
    description: concatText(description),
    ...(caloriesText ? { calories: Number(ALTERNATE_CALORIES_REGEX.exec(caloriesText.str)![1]) } : {}),
    estimatedTime,
    ...lists(back.texts.filter((item) => x(item) > flippedBackPageRightColumn)),
    steps: parseStepsForFlippedRtlRecipe(
      back.texts.filter((item) => x(item) < flippedBackPageRightColumn),
      detectGridDimensions(stepPictures),
      pageWidth,
      pageHeight,
      stepPictures,
    ),
    ...optional('thumbnail', thumbnail(front, mid)),
  }
}

function optional<K extends string, V>(key: K, value: V | undefined): { [k in K]?: V } {
  return (value === undefined ? {} : { [key]: value }) as { [k in K]?: V }
}

// --- whole card

async function pageTexts(page: PDFPageProxy): Promise<TextItem[]> {
  const content = await page.getTextContent()
  return cleanTextItems(content.items.filter((item): item is TextItem & (typeof content.items)[number] => 'str' in item))
}

function declined(front: TextItem[], back: TextItem[]): boolean {
  return (
    front.length === 0 ||
    (back.length >= 3 && back.slice(0, 3).every((item) => item.str.length === 1)) ||
    front.some((item) => cleanTextItemStr(item).includes('subscribe to'))
  )
}

async function settledAll<T extends unknown[]>(promises: { [K in keyof T]: Promise<T[K]> }): Promise<T> {
  const ended = await Promise.allSettled(promises)
  const failed = ended.find((result) => result.status === 'rejected')
  if (failed) throw failed.reason
  return ended.map((result) => (result as PromiseFulfilledResult<unknown>).value) as T
}

/** A caller's view of a card's reading. */
export interface ReadingHooks {
  /** Where its notes for standard error go; `ewrite` when not given. */
  report?: Report
  /** Called once every picture's pixels are with the image service: the page's own share of the work is done. */
  sent?: () => void
}

/**
 * A recipe from a card's PDF bytes (handed over to the reader), null for a
 * card that cannot be imported (a promotion, a card without pictures, ...);
 * fails for a PDF that cannot be read.
 */
export async function importPlatedPdfRecipe(
  bytes: Uint8Array,
  { report = ewrite, sent }: ReadingHooks = {},
): Promise<CardRecipe | null> {
  const pdfjs = await pdfReader()
  const loading = pdfjs.getDocument({
    data: bytes,
    // Raw pixels rather than bitmaps, no fonts installed in the page, no code generated.
    isOffscreenCanvasSupported: false,
    isEvalSupported: false,
    disableFontFace: true,
    maxImageSize: MAX_PICTURE_PIXELS,
    // For the left-out pictures' warnings; watchLeftOut passes no other warning on.
    verbosity: pdfjs.VerbosityLevel.WARNINGS,
  })
  const watch = watchLeftOut()
  const painted: PaintedPicture[] = []
  try {
    const document = await loading.promise
    const [frontPage, backPage] = await settledAll<[PDFPageProxy, PDFPageProxy]>([
      document.getPage(1),
      document.getPage(2),
    ])
    const frontTexts = await pageTexts(frontPage)
    const backTexts = await pageTexts(backPage)
    if (declined(frontTexts, backTexts)) return null
    // The card's fate is known from where its pictures are painted, before any is encoded.
    const [frontPainted, backPainted] = await settledAll<[PaintedPicture[], PaintedPicture[]]>([
      paintedPictures(frontPage),
      paintedPictures(backPage),
    ])
    if (watch.leftOut > 0) {
      const note = `WARNING: ${watch.leftOut} picture(s) of more than ${MAX_PICTURE_PIXELS} pixels left out`
      console.warn(note)
      await report(note)
    }
    painted.push(...frontPainted, ...backPainted)
    if (backPainted.length === 0) return null
    let unsent = frontPainted.length + backPainted.length
    const handed = () => {
      if (--unsent === 0) sent?.()
    }
    // Both pages' pictures together; the document stays open until both have ended.
    const [frontPictures, backPictures] = await settledAll<[PaintedPicture[], PaintedPicture[]]>([
      encodePictures(frontPainted, report, handed),
      encodePictures(backPainted, report, handed),
    ])
    const front = { texts: frontTexts, pictures: frontPictures, view: frontPage.view }
    const back = { texts: backTexts, pictures: backPictures, view: backPage.view }
    const tipsHeading = backTexts.find((item) => cleanTextItemStr(item).includes('recipe tips'))
    return tipsHeading && x(tipsHeading) > backPageLeftColumn
      ? importFlippedRtlRecipe(front, back)
      : importNormalPlatedLtrRecipe(front, back)
  } finally {
    await loading.destroy()
    watch.end()
    // The pixels are the closed document's alone, and each picture's several megabytes.
    for (const buffer of new Set(painted.map((p) => p.imgData.data.buffer))) releaseBuffer(buffer)
  }
}
