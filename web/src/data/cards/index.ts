// Recipe cards of the meal-kit service as PDFs: two pages, read from the
// positions, sizes and texts of their text items and the positions and pixels
// of their pictures. The front carries the picture, title, time, calories and
// description; the back the lists (ingredients, tools, tips) in one column and
// a grid of numbered steps with pictures beside it. Every threshold is in PDF
// units at scale 1.
import type { PDFPageProxy } from 'pdfjs-dist/legacy/build/pdf.mjs'
import { releaseBuffer } from '../../clients/bridge'
import { settledAll } from '../../clients/settled'
import { ewrite } from '../../clients/stdout'
import { backPageLeftColumn, importFlippedRtlRecipe, importNormalPlatedLtrRecipe } from './layouts'
import { encodePictures, MAX_PICTURE_PIXELS, paintedPictures } from './pictures'
import { pdfReader, watchLeftOut } from './reader'
import { cleanTextItems, cleanTextItemStr } from './texts'
import { type CardRecipe, type PaintedPicture, type Report, type TextItem, x } from './types'

export type { CardImage, CardRecipe } from './types'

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
