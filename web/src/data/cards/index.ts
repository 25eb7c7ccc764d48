// Recipe cards of the meal-kit service as PDFs: two pages, read from the
// positions, sizes and texts of their text items and the positions and pixels
// of their pictures. The front carries the picture, title, time, calories and
// description; the back the lists (ingredients, tools, tips) in one column and
// a grid of numbered steps with pictures beside it. Every threshold is in PDF
// units at scale 1.
import type { PDFPageProxy } from 'pdfjs-dist/legacy/build/pdf.mjs'
import { messageOf, releaseBuffer } from '../../clients/bridge'
import { settledAll } from '../../clients/settled'
import { ewrite } from '../../clients/stdout'
import { backPageLeftColumn, importFlippedRtlRecipe, importNormalPlatedLtrRecipe } from './layouts'
import { type SetAside, setAsideLarge } from './large'
import { encodePictures, MAX_PICTURE_PIXELS, paintedPictures } from './pictures'
import { pdfReader, watchReader } from './reader'
import { cleanTextItems, cleanTextItemStr } from './texts'
import { type CardRecipe, type PaintedPicture, type Report, type TextItem, UnreadablePicture, x } from './types'

export type { CardImage, CardRecipe } from './types'

/** A caller's view of a card's reading. */
export interface ReadingHooks {
  /** Where its notes for standard error go; `ewrite` when not given. */
  report?: Report
  /** Called once every picture's pixels are with the image service: the page's own share of the work is done. */
  sent?: () => void
  /** The file's name, for the messages. */
  file?: string
}

// The list headings, one of which every back page has.
const BACK_HEADINGS = ['ingredients', 'youll need', 'recipe tips']

/**
 * A recipe from a card's PDF bytes (handed over to the reader), null for a
 * card that cannot be imported (a promotion, a card without pictures, ...);
 * fails for a PDF that cannot be read.
 */
export async function importPlatedPdfRecipe(bytes: Uint8Array, hooks: ReadingHooks = {}): Promise<CardRecipe | null> {
  const thisFile = hooks.file === undefined ? 'this file' : `this file (${hooks.file})`
  try {
    return await readCard(bytes, hooks, thisFile)
  } catch (error) {
    if (error instanceof UnreadablePicture)
      throw new Error(`The picture of ${error.where} of ${thisFile} cannot be read: ${error.reason}`)
    throw error
  }
}

// `setAside`: the pictures too large for the reader, once the file has been written
// anew with a stand-in at each one's place.
async function readCard(
  bytes: Uint8Array,
  hooks: ReadingHooks,
  thisFile: string,
  setAside?: ReadonlyMap<string, SetAside>,
): Promise<CardRecipe | null> {
  const { report = ewrite, sent } = hooks
  const pdfjs = await pdfReader()
  const loading = pdfjs.getDocument({
    data: bytes,
    // Raw pixels rather than bitmaps, no fonts installed in the page, no code generated.
    isOffscreenCanvasSupported: false,
    isEvalSupported: false,
    disableFontFace: true,
    maxImageSize: MAX_PICTURE_PIXELS,
    // For the pictures' warnings; watchReader passes no other warning on.
    verbosity: pdfjs.VerbosityLevel.WARNINGS,
  })
  const watch = watchReader()
  const painted: PaintedPicture[] = []
  try {
    const document = await loading.promise
    const pages = document.numPages
    if (pages < 2) throw new Error(`A recipe card has two pages; ${thisFile} has ${pages}.`)
    if (pages > 2 && !setAside)
      await report(`NOTE: ${thisFile} has ${pages} pages; only the first two, a recipe card's, were read.`)
    const [frontPage, backPage] = await settledAll<[PDFPageProxy, PDFPageProxy]>([
      document.getPage(1),
      document.getPage(2),
    ])
    const frontTexts = await pageTexts(frontPage)
    const backTexts = await pageTexts(backPage)
    if (declined(frontTexts, backTexts)) return null
    if (!backTexts.some((item) => BACK_HEADINGS.includes(cleanTextItemStr(item)))) {
      await report(
        `  The second page of ${thisFile} is no recipe card's back: it has none of the headings Ingredients, You'll Need and Recipe Tips.`,
      )
      return null
    }
    // The card's fate is known from where its pictures are painted, before any is encoded.
    const [frontPainted, backPainted] = await settledAll<[PaintedPicture[], PaintedPicture[]]>([
      paintedPictures(frontPage, setAside, watch.failures),
      paintedPictures(backPage, setAside, watch.failures),
    ])
    painted.push(...frontPainted, ...backPainted)
    if (watch.leftOut > 0) {
      // Read again with the pictures the reader left out set aside for the image service.
      if (setAside)
        throw new Error(`${thisFile} paints a picture of more than ${MAX_PICTURE_PIXELS} pixels that cannot be read.`)
      const rewritten = await setAsideLarge(await document.getData(), MAX_PICTURE_PIXELS).catch((error: unknown) => {
        throw new Error(
          `${thisFile} paints a picture of more than ${MAX_PICTURE_PIXELS} pixels, and the file cannot be written anew to read it: ${messageOf(error)}`,
        )
      })
      return await readCard(rewritten.bytes, hooks, thisFile, rewritten.pictures)
    }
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

async function pageTexts(page: PDFPageProxy): Promise<TextItem[]> {
  const content = await page.getTextContent()
  return cleanTextItems(
    content.items.filter((item): item is TextItem & (typeof content.items)[number] => 'str' in item),
  )
}

function declined(front: TextItem[], back: TextItem[]): boolean {
  return (
    front.length === 0 ||
    (back.length >= 3 && back.slice(0, 3).every((item) => item.str.length === 1)) ||
    front.some((item) => cleanTextItemStr(item).includes('subscribe to'))
  )
}
