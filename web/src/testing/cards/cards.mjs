// Recipe-card PDFs for tests and benchmarks: two pages, a front with the
// picture, title, time, calories and description, a back with the lists and a
// grid of numbered steps with pictures, in the normal layout (lists left of
// x = 190) or the flipped one (lists right of x = 900).
//
// Pictures are raw pixels in a Flate stream (8-bit RGB, 1-bit grey, or 'blank':
// black RGB, compressed natively so that a huge one is quick to make),
// painted at `left`/`top` (from the page's top-left corner, y down) with a
// painted `width`/`height` in page units; `cut` keeps only that many bytes of
// the compressed stream.
//
// With `inverseMatrices`, each picture's transform is undone by its inverse,
// written to six decimals, rather than by restoring the graphics state, as
// some PDF converters write it: the pictures after it stand a hair off.
//
//   node web/src/testing/cards/cards.mjs   rewrites the committed cards beside this file.
import { writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { deflateSync } from 'node:zlib'
import {
  PDFDocument,
  StandardFonts,
  concatTransformationMatrix,
  drawObject,
  popGraphicsState,
  pushGraphicsState,
} from 'pdf-lib'

export const PAGE = { width: 1224, height: 792 }

function pixels(width, height, format) {
  if (format === 'gray1') {
    const row = Math.ceil(width / 8)
    const bytes = new Uint8Array(row * height)
    for (let y = 0; y < height; y++) for (let i = 0; i < row; i++) bytes[y * row + i] = (y >> 2) % 2 ? 0xaa : 0x55
    return bytes
  }
  const bytes = new Uint8Array(width * height * 3)
  for (let y = 0, o = 0; y < height; y++)
    for (let x = 0; x < width; x++, o += 3) {
      bytes[o] = (x * 255) / Math.max(1, width - 1)
      bytes[o + 1] = (y * 255) / Math.max(1, height - 1)
      bytes[o + 2] = 96
    }
  return bytes
}

function paintPicture(
  doc,
  page,
  { left, top, width, height, pixelWidth = 48, pixelHeight = 32, format = 'rgb', cut },
  inverseMatrices,
) {
  const dict = {
    Type: 'XObject',
    Subtype: 'Image',
    Width: pixelWidth,
    Height: pixelHeight,
    ColorSpace: format === 'gray1' ? 'DeviceGray' : 'DeviceRGB',
    BitsPerComponent: format === 'gray1' ? 1 : 8,
  }
  const deflated = deflateSync(
    format === 'blank' ? Buffer.alloc(pixelWidth * pixelHeight * 3) : pixels(pixelWidth, pixelHeight, format),
  )
  const stream = doc.context.stream(cut === undefined ? deflated : deflated.subarray(0, cut), {
    ...dict,
    Filter: 'FlateDecode',
  })
  const name = page.node.newXObject('Im', doc.context.register(stream))
  const y = page.getHeight() - top - height
  if (!inverseMatrices) {
    page.pushOperators(
      pushGraphicsState(),
      concatTransformationMatrix(width, 0, 0, height, left, y),
      drawObject(name),
      popGraphicsState(),
    )
    return
  }
  const six = (n) => Number(n.toFixed(6))
  page.pushOperators(
    concatTransformationMatrix(width, 0, 0, height, left, y),
    drawObject(name),
    concatTransformationMatrix(six(1 / width), 0, 0, six(1 / height), six(-left / width), six(-y / height)),
  )
}

// A text item: its origin x, its origin `top` measured from the page's top
// (the PDF y is the page height minus it) and its size (the item's height).
function drawTexts(page, font, texts) {
  for (const { text, x, top, size } of texts) page.drawText(text, { x, y: page.getHeight() - top, size, font })
}

/** A PDF of pages, each {texts, pictures}; resolves with its bytes. */
export async function makePdf(pages, { inverseMatrices = false } = {}) {
  const doc = await PDFDocument.create()
  const font = await doc.embedFont(StandardFonts.Helvetica)
  for (const { texts = [], pictures = [], size = PAGE } of pages) {
    const page = doc.addPage([size.width, size.height])
    for (const picture of pictures) paintPicture(doc, page, picture, inverseMatrices)
    drawTexts(page, font, texts)
  }
  // Fixed dates, so the same card gives the same bytes.
  doc.setCreationDate(new Date(0))
  doc.setModificationDate(new Date(0))
  return doc.save({ useObjectStreams: false })
}

const t = (text, x, top, size) => ({ text, x, top, size })

export const NORMAL_CARD = {
  title: 'Chicken Tacos',
  subtitle: 'with Lime Crema',
  time: '30–40 minutes',
  calories: '650 calories per serving',
  description: ['Warm tortillas filled with seared chicken ,', 'crisp cabbage and a bright lime crema.'],
  // An amount right after another is read as part of it: the name-first line comes last.
  ingredients: [
    ['1', '½', 'cups flour, divided'],
    ['2', 'carrots'],
    ['1 1/2', 'tbsps olive oil'],
    ['Garlic', '3'],
  ],
  tools: ['2', 'baking sheets', 'Large pan'],
  tips: [['Warm the tortillas in a dry pan', 'for the best flavor.'], ['Leftovers keep for two days.']],
  steps: [
    ['1. Prepare the vegetables', 'Slice the cabbage thinly.', 'Juice the lime.'],
    ['2. Make the crema', 'Stir lime juice into the sour cream.'],
    ['3. Sear the chicken', 'Cook until browned, 4-5 minutes per side.'],
    ['4. Warm the tortillas', 'Heat in a dry pan.'],
    ['5. Assemble', 'Fill the tortillas with chicken and cabbage.'],
    ['6. Serve', 'Top with crema and enjoy!'],
  ],
}

export const FLIPPED_CARD = {
  title: 'Miso Glazed Salmon',
  calories: 'Calories Per Serving: 540',
  times: ['10–15 minutes', '5-10 minutes'],
  description: ['Salmon brushed with a sweet miso glaze', 'over sesame rice and snap peas.'],
  ingredients: [
    ['2', 'salmon fillets'],
    ['¾', 'cup jasmine rice'],
    ['3', 'tbsp white miso'],
  ],
  tools: ['Baking sheet', 'Small pot'],
  tips: [['Line the baking sheet with foil', 'to save on clean-up.']],
  steps: [
    ['1. Cook the rice', 'Simmer covered for 15 minutes.'],
    ['2. Make the glaze', 'Whisk miso and honey.', 'Share your dish with #plated'],
    ['3. Roast the salmon', 'Brush with glaze and roast.'],
    ['4. Serve', 'Plate the salmon over the rice.'],
  ],
}

function listColumn(x, card, { tipsHeading = 'Recipe Tips' } = {}) {
  const texts = []
  let top = 40
  const line = (text, dx = 0, size = 10, gap = 16) => {
    texts.push(t(text, x + dx, top, size))
    top += gap
  }
  line('INGREDIENTS', 0, 12, 22)
  for (const parts of card.ingredients) {
    parts.forEach((part, i) => texts.push(t(part, x + [0, 10, 24][i], top, 10)))
    top += 16
  }
  top += 10
  line("You'll Need", 0, 12, 22)
  // Tools sit two to a line: a count and its tool on one line.
  for (let i = 0; i < card.tools.length; i++) {
    if (/^\d+$/.test(card.tools[i])) {
      texts.push(t(card.tools[i], x, top, 10), t(card.tools[i + 1], x + 14, top, 10))
      i++
    } else texts.push(t(card.tools[i], x, top, 10))
    top += 16
  }
  top += 10
  if (tipsHeading) line(tipsHeading, 0, 12, 22)
  for (const tip of card.tips) {
    for (const part of tip) line(part, 0, 8, 10)
    top += 14
  }
  texts.push(t('Questions? Call us any day.', x, 760, 9))
  return texts
}

// `card.stepPictures` holds, by step number, what replaces parts of that step's picture.
function stepGrid(card, { lefts, tops, pictureWidth, pictureHeight, titleSize, bodySize }) {
  const texts = []
  const pictures = []
  card.steps.forEach(([title, ...body], i) => {
    const left = lefts[i % lefts.length]
    const top = tops[Math.floor(i / lefts.length)]
    const own = card.stepPictures?.[i + 1]
    pictures.push({ left, top, width: pictureWidth, height: pictureHeight, pixelWidth: 60, pixelHeight: 34, ...own })
    texts.push(t(title, left, top + pictureHeight + 26, titleSize))
    body.forEach((text, j) => texts.push(t(text, left, top + pictureHeight + 50 + j * 14, bodySize)))
  })
  return { texts, pictures }
}

// With `pixelsPerPoint`, every picture holds that many pixels per page unit
// each way, as a scanned or printed card's do; else the small defaults.
const atResolution = (pages, pixelsPerPoint) =>
  pixelsPerPoint
    ? pages.map((page) => ({
        ...page,
        pictures: page.pictures.map((p) => ({
          ...p,
          pixelWidth: Math.round(p.width * pixelsPerPoint),
          pixelHeight: Math.round(p.height * pixelsPerPoint),
        })),
      }))
    : pages

/**
 * A card of the normal layout; `overrides` replace parts of `NORMAL_CARD`,
 * `frontPictures` the front's one picture, `stepPictures` parts of steps'
 * pictures, `pixelsPerPoint` sets the pictures' resolution, `morePages` are
 * pages after the back, and `inverseMatrices` is makePdf's.
 */
export function normalCard(overrides = {}) {
  const card = { ...NORMAL_CARD, ...overrides }
  const front = {
    pictures: card.frontPictures ?? [{ left: 0, top: 0, width: 700, height: 500, pixelWidth: 70, pixelHeight: 50 }],
    texts: [
      t(card.title, 40, 600, 28),
      ...(card.subtitle ? [t(card.subtitle, 40, 640, 16)] : []),
      t(card.time, 760, 560, 12),
      t(card.calories, 760, 580, 12),
      ...card.description.map((text, i) => t(text, 760, 620 + i * 16, 12)),
    ],
  }
  const grid = stepGrid(card, {
    lefts: [200, 540, 880],
    tops: [40, 410],
    pictureWidth: 300,
    pictureHeight: 170,
    titleSize: 12,
    bodySize: 9.5,
  })
  const back = { pictures: grid.pictures, texts: [...listColumn(30, card, overrides), ...grid.texts] }
  return makePdf([...atResolution([front, back], card.pixelsPerPoint), ...(card.morePages ?? [])], card)
}

/** A card of the flipped layout; `overrides` replace parts of `FLIPPED_CARD`, `pixelsPerPoint` as above. */
export function flippedCard(overrides = {}) {
  const card = { ...FLIPPED_CARD, ...overrides }
  const front = {
    pictures: [{ left: 500, top: 0, width: 724, height: 520, pixelWidth: 72, pixelHeight: 52 }],
    texts: [
      t(card.title, 40, 200, 28),
      t(card.calories, 40, 260, 12),
      ...card.times.map((text, i) => t(text, 40, 280 + i * 16, 12)),
      ...card.description.map((text, i) => t(text, 640, 600 + i * 20, 14)),
      t('A weeknight favourite.', 640, 680, 10),
    ],
  }
  const grid = stepGrid(card, {
    lefts: [40, 460],
    tops: [40, 410],
    pictureWidth: 380,
    pictureHeight: 200,
    titleSize: 18,
    bodySize: 10,
  })
  const back = { pictures: grid.pictures, texts: [...grid.texts, ...listColumn(920, card, overrides)] }
  return makePdf([...atResolution([front, back], card.pixelsPerPoint), ...(card.morePages ?? [])], card)
}

/** The committed cards: name → bytes. */
export async function committedCards() {
  return {
    'normal.pdf': await normalCard(),
    'flipped.pdf': await flippedCard(),
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  for (const [name, bytes] of Object.entries(await committedCards()))
    writeFileSync(new URL(`./${name}`, import.meta.url), bytes)
}
