// Whole recipe cards: generated PDFs read by the real PDF reader, their
// pictures scaled and encoded by the real image service.
import { readFileSync } from 'node:fs'
import * as pdfjs from 'pdfjs-dist/legacy/build/pdf.mjs'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { type CardPicture, flippedCard, makePdf, normalCard } from '../../testing/cards/cards.mjs'
import { countCommands } from '../../testing/commandCounts'
import { watchReleases } from '../../testing/releasedBuffers'
import { useHeadless } from '../../testing/useHeadless'
import { setTransport } from '../../clients/bridge'
import { Image } from '../../clients/image'
import { type CardImage, type CardRecipe, importPlatedPdfRecipe } from './index'
import { getPageImages, paintedPictures } from './pictures'

const headless = useHeadless()

// Every stream the reader asks of the platform's inflater, by format: set
// before the reader is, so that it stands where the platform's stood.
const platformStreams: string[] = []
const platformDecompression = globalThis.DecompressionStream
globalThis.DecompressionStream = function (format: CompressionFormat) {
  platformStreams.push(format)
  return new platformDecompression(format)
} as unknown as typeof DecompressionStream

afterEach(() => vi.restoreAllMocks())

const committed = (name: string) =>
  new Uint8Array(readFileSync(new URL(`../../testing/cards/${name}`, import.meta.url)))

// Width and height from a JPEG's start-of-frame segment.
function jpegSize(bytes: Uint8Array | undefined): [number, number] | undefined {
  if (!bytes || bytes[0] !== 0xff || bytes[1] !== 0xd8) return undefined
  for (let i = 2; i + 9 < bytes.length;) {
    const marker = bytes[i + 1]
    const length = (bytes[i + 2] << 8) | bytes[i + 3]
    if (marker >= 0xc0 && marker <= 0xc2)
      return [(bytes[i + 7] << 8) | bytes[i + 8], (bytes[i + 5] << 8) | bytes[i + 6]]
    i += 2 + length
  }
  return undefined
}

const image = (record: CardImage | undefined) =>
  record && { width: record.width, height: record.height, kind: record.kind, jpeg: jpegSize(record.data) }

const amountText = (i: { amount?: { toFraction(): { n: number; d: number }; unit: string } }) =>
  i.amount && `${i.amount.toFraction().n}/${i.amount.toFraction().d} ${i.amount.unit}`

describe('whole cards', () => {
  it.each([
    [
      'normal',
      {
        fields: {
          name: 'Chicken Tacos with Lime Crema',
          description: 'Warm tortillas filled with seared chicken, crisp cabbage and a bright lime crema.',
          calories: 650,
          estimatedTime: { min: 30, max: 40 },
          requiredTools: ['2 baking sheets', 'Large pan'],
          tips: ['Warm the tortillas in a dry pan for the best flavor.', 'Leftovers keep for two days.'],
        },
        ingredients: [
          ['flour', '3/2 cup', 'cup'],
          ['carrot', '2/1 item', 'item'],
          ['olive oil', '3/2 tablespoon', 'tbsp'],
          ['Garlic', '3/1 item', 'item'],
        ],
        steps: [
          ['1. Prepare the vegetables', 'Slice the cabbage thinly. Juice the lime.'],
          ['2. Make the crema', 'Stir lime juice into the sour cream.'],
          ['3. Sear the chicken', 'Cook until browned, 4-5 minutes per side.'],
          ['4. Warm the tortillas', 'Heat in a dry pan.'],
          ['5. Assemble', 'Fill the tortillas with chicken and cabbage.'],
          ['6. Serve', 'Top with crema and enjoy!'],
        ],
        thumbnail: { width: 70, height: 50, kind: 2, jpeg: [70, 50] },
      },
    ],
    [
      'flipped',
      {
        fields: {
          name: 'Miso Glazed Salmon',
          description: 'Salmon brushed with a sweet miso glaze over sesame rice and snap peas.',
          calories: 540,
          estimatedTime: { min: 15, max: 25 },
          requiredTools: ['Baking sheet', 'Small pot'],
          tips: ['Line the baking sheet with foil to save on clean-up.'],
        },
        ingredients: [
          ['salmon fillet', '2/1 item', 'item'],
          ['jasmine rice', '3/4 cup', 'cup'],
          ['white miso', '3/1 tablespoon', 'tbsp'],
        ],
        steps: [
          ['1. Cook the rice', 'Simmer covered for 15 minutes.'],
          ['2. Make the glaze', 'Whisk miso and honey.'],
          ['3. Roast the salmon', 'Brush with glaze and roast.'],
          ['4. Serve', 'Plate the salmon over the rice.'],
        ],
        thumbnail: { width: 72, height: 52, kind: 2, jpeg: [72, 52] },
      },
    ],
  ] as const)('reads a card of the %s layout', async (layout, { fields, ingredients, steps, thumbnail }) => {
    const recipe = await importPlatedPdfRecipe(committed(`${layout}.pdf`))
    expect(recipe).not.toBeNull()
    const { ingredients: read, steps: readSteps, thumbnail: readThumbnail, ...rest } = recipe!
    // Neither card has a subtitle; every step has a picture of the same size.
    expect(rest).toEqual({ ...fields, subtitle: '' })
    expect(read.map((i) => [i.name, amountText(i), i.unit])).toEqual(ingredients)
    const stepPicture = { width: 60, height: 34, kind: 2, jpeg: [60, 34] }
    expect(readSteps.map((s) => [s.short_desc, s.long_desc, image(s.image)])).toEqual(
      steps.map((texts) => [...texts, stepPicture]),
    )
    expect(image(readThumbnail)).toEqual(thumbnail)
  })

  it('reads a card whose writer undoes each transform by its inverse as the card itself', async () => {
    const steps = (recipe: CardRecipe | null) =>
      recipe!.steps.map((s) => [s.short_desc, s.long_desc, image(s.image)?.jpeg])
    const plain = steps(await importPlatedPdfRecipe(committed('normal.pdf')))
    expect(steps(await importPlatedPdfRecipe(await normalCard({ inverseMatrices: true })))).toEqual(plain)
    expect(steps(await importPlatedPdfRecipe(await flippedCard({ inverseMatrices: true })))).toEqual(
      steps(await importPlatedPdfRecipe(committed('flipped.pdf'))),
    )
  })

  it('reads a card without a tips heading as the normal layout', async () => {
    // A flipped card read as a normal one: its list column lands in the step cells.
    await expect(importPlatedPdfRecipe(await flippedCard({ tipsHeading: null }))).rejects.toThrow(
      "Unable to parse step name step in 'INGREDIENTS",
    )
  })

  const frontWith = (texts: { text: string; x: number; top: number; size: number }[]) => ({ texts })
  const heading = { text: 'INGREDIENTS', x: 30, top: 40, size: 12 }
  const backWithPicture = {
    texts: [{ text: '1. Go', x: 200, top: 250, size: 12 }],
    pictures: [{ left: 200, top: 40, width: 300, height: 170 }],
  }
  it.each([
    ['a front page without text', () => makePdf([{}, backWithPicture])],
    [
      'a back page starting with three one-letter texts',
      () =>
        makePdf([
          frontWith([{ text: 'Title', x: 40, top: 100, size: 28 }]),
          {
            ...backWithPicture,
            texts: ['P', 'L', 'A', 'TED'].map((text, i) => ({ text, x: 200 + i * 40, top: 300, size: 40 })),
          },
        ]),
    ],
    [
      'a front page of a promotion',
      () => makePdf([frontWith([{ text: 'Subscribe to our box!', x: 40, top: 100, size: 28 }]), backWithPicture]),
    ],
    [
      'a back page without pictures',
      () =>
        makePdf([
          frontWith([{ text: 'Title', x: 40, top: 100, size: 28 }]),
          { texts: [heading, ...backWithPicture.texts] },
        ]),
    ],
  ])('declines %s', async (_case, make) => {
    expect(await importPlatedPdfRecipe(await make())).toBeNull()
  })

  it("declines a file whose second page is no card's back, saying why, and reads a card's two pages of more", async () => {
    const front = (title: string) => ({
      texts: [{ text: title, x: 40, top: 600, size: 28 }],
      pictures: [{ left: 500, top: 0, width: 724, height: 520 }],
    })
    const notes: string[] = []
    const report = async (note: string) => void notes.push(note)
    expect(
      await importPlatedPdfRecipe(await makePdf([front('Front A'), front('Front B')]), { report, file: 'ab.pdf' }),
    ).toBeNull()
    const three = await importPlatedPdfRecipe(await normalCard({ morePages: [front('A Leaflet')] }), { report })
    expect(three!.steps.map((s) => s.short_desc)).toHaveLength(6)
    expect(three!.ingredients).toHaveLength(4)
    expect(notes).toEqual([
      "  The second page of this file (ab.pdf) is no recipe card's back: it has none of the headings Ingredients, You'll Need and Recipe Tips.",
      "NOTE: this file has 3 pages; only the first two, a recipe card's, were read.",
    ])
  })

  it.each([
    [
      'bytes that are no PDF',
      async () => new TextEncoder().encode('not a pdf at all\n'.repeat(50)),
      /Invalid PDF structure/,
    ],
    ['an empty file', async () => new Uint8Array(0), /empty/],
    ['a card cut short', async () => (await normalCard()).slice(0, 900), /./],
    [
      'a PDF of one page',
      () => makePdf([frontWith([{ text: 'Title', x: 40, top: 100, size: 28 }])]),
      'A recipe card has two pages; this file has 1.',
    ],
  ])('fails, without hanging, for %s', async (_case, make, reason) => {
    await expect(importPlatedPdfRecipe(await make())).rejects.toThrow(reason)
  })
})

describe('memory a card leaves', () => {
  it("inflates its pictures in script: WebKit's own stream keeps every inflater it made", async () => {
    const recipe = await importPlatedPdfRecipe(committed('flipped.pdf'))
    expect(image(recipe!.thumbnail)?.jpeg).toBeDefined()
    expect(platformStreams).toEqual([])
  })

  it('frees the pixels it handed to the image service once the card is read, keeping the JPEG bytes', async () => {
    const handed = new Set<ArrayBufferLike>()
    const fromVec = Image.from_vec.bind(Image)
    vi.spyOn(Image, 'from_vec').mockImplementation((type, width, height, bytes) => {
      handed.add(bytes instanceof ArrayBuffer ? bytes : bytes.buffer)
      return fromVec(type, width, height, bytes)
    })
    const { released, restore } = watchReleases()
    try {
      const recipe = await importPlatedPdfRecipe(committed('normal.pdf'))
      expect(recipe!.steps.map((s) => image(s.image)?.jpeg)).toEqual(Array(6).fill([60, 34]))
      expect(image(recipe!.thumbnail)?.jpeg).toEqual([70, 50])
      expect(handed.size).toBeGreaterThan(0)
      expect([...handed].filter((b) => !released.has(b))).toEqual([])
    } finally {
      restore()
    }
  })
})

describe("a caller's hooks", () => {
  it("hold the notes for the caller and say once when every picture's pixels are with the image service", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    const gray = { left: 0, top: 0, width: 700, height: 500, pixelWidth: 64, pixelHeight: 64, format: 'gray1' as const }
    const log: string[] = []
    const answered = <T>(cmd: string, answer: Promise<T>) => answer.finally(() => log.push(`answered ${cmd}`))
    setTransport({
      send: (cmd, args) => (log.push(cmd), answered(cmd, headless.host.send(cmd, args))),
      sendBytes: (cmd, args, parts) => (log.push(cmd), answered(cmd, headless.host.sendBytes(cmd, args, parts))),
      onEvent: (cb) => headless.host.onEvent(cb),
    })
    const notes: string[] = []
    try {
      const recipe = await importPlatedPdfRecipe(await normalCard({ frontPictures: [gray] }), {
        report: async (note) => void notes.push(note),
        sent: () => log.push('sent'),
      })
      expect(recipe!.steps).toHaveLength(6)
    } finally {
      setTransport(headless.host)
    }
    expect(notes).toEqual([expect.stringMatching(/^WARNING: unknown imgData format for image /)])
    expect(log.filter((entry) => entry.includes('stdout'))).toEqual([])
    const sent = log.indexOf('sent')
    expect(log.filter((entry) => entry === 'sent')).toHaveLength(1)
    expect(log.slice(0, sent).filter((entry) => entry === 'answered plugin:image|from_vec_rgb')).toHaveLength(6)
  }, 120000)
})

describe('pictures a card cannot keep', () => {
  // A photo of 17 Mpx, beyond what the PDF reader decodes.
  const photo = { pixelWidth: 4200, pixelHeight: 4100, format: 'blank' as const }

  it("reads a picture beyond the reader's limit at the size it is stored, every step in its place, in both layouts", async () => {
    const counts = countCommands(headless.host)
    try {
      const normal = await importPlatedPdfRecipe(await normalCard({ stepPictures: { 4: photo } }))
      const small = { width: 60, height: 34, kind: 2, jpeg: [60, 34] }
      expect(normal!.steps.map((s) => [s.short_desc, image(s.image)])).toEqual([
        ['1. Prepare the vegetables', small],
        ['2. Make the crema', small],
        ['3. Sear the chicken', small],
        ['4. Warm the tortillas', { width: 4200, height: 4100, kind: 2, jpeg: [800, 781] }],
        ['5. Assemble', small],
        ['6. Serve', small],
      ])
      expect(normal!.steps[5].long_desc).toBe('Top with crema and enjoy!')
      expect(counts.get('plugin:image|decode_scaled')).toBe(1)
      const flipped = await importPlatedPdfRecipe(await flippedCard({ stepPictures: { 2: photo } }))
      expect(flipped!.steps.map((s) => [s.short_desc, s.long_desc, image(s.image)?.jpeg])).toEqual([
        ['1. Cook the rice', 'Simmer covered for 15 minutes.', [60, 34]],
        ['2. Make the glaze', 'Whisk miso and honey.', [800, 781]],
        ['3. Roast the salmon', 'Brush with glaze and roast.', [60, 34]],
        ['4. Serve', 'Plate the salmon over the rice.', [60, 34]],
      ])
      // One pixel wider than the reader decodes, as the front's picture.
      const wide = {
        left: 0,
        top: 0,
        width: 700,
        height: 500,
        pixelWidth: 4097,
        pixelHeight: 4096,
        format: 'blank' as const,
      }
      const front = await importPlatedPdfRecipe(await normalCard({ frontPictures: [wide] }))
      expect(image(front!.thumbnail)).toEqual({ width: 4097, height: 4096, kind: 2, jpeg: [800, 800] })
    } finally {
      setTransport(headless.host)
    }
  }, 120000)

  it.each([
    ['normal', () => normalCard({ stepPictures: { 4: { cut: 300 } } }), 'step 4 on page 2', / cannot be read: \w/],
    ['flipped', () => flippedCard({ stepPictures: { 3: { cut: 300 } } }), 'step 3 on page 2', / cannot be read: \w/],
    [
      'large',
      () => normalCard({ stepPictures: { 2: { ...photo, cut: 3000 } } }),
      'step 2 on page 2',
      / cannot be read: cannot read the picture: .* of 4100 rows$/,
    ],
    [
      'front',
      () => normalCard({ frontPictures: [{ left: 0, top: 0, width: 700, height: 500, cut: 100 }] }),
      'the recipe on page 1',
      / cannot be read: \w/,
    ],
  ])(
    "fails a card whose %s picture's data is cut short, naming the picture",
    async (_case, make, where, reason) => {
      vi.spyOn(console, 'warn').mockImplementation(() => {})
      const reading = importPlatedPdfRecipe(await make(), { file: 'cut.pdf' })
      await expect(reading).rejects.toThrow(`The picture of ${where} of this file (cut.pdf) cannot be read: `)
      await expect(reading).rejects.toThrow(reason)
    },
    120000,
  )

  it('declines a card whose back has no pictures before encoding the front one', async () => {
    const counts = countCommands(headless.host)
    try {
      const card = await makePdf([
        {
          texts: [{ text: 'Title', x: 40, top: 100, size: 28 }],
          pictures: [{ left: 0, top: 0, width: 700, height: 500 }],
        },
        {
          texts: [
            { text: 'INGREDIENTS', x: 30, top: 40, size: 12 },
            { text: '1. Go', x: 200, top: 250, size: 12 },
          ],
        },
      ])
      expect(await importPlatedPdfRecipe(card)).toBeNull()
      expect([...counts.keys()].filter((cmd) => cmd.startsWith('plugin:image|'))).toEqual([])
    } finally {
      setTransport(headless.host)
    }
  })
})

describe('pictures of a page', () => {
  async function pagePictures(pictures: CardPicture[]) {
    const bytes = await makePdf([{ pictures }])
    const loading = pdfjs.getDocument({ data: bytes, isOffscreenCanvasSupported: false, verbosity: 0 })
    try {
      return await getPageImages(await (await loading.promise).getPage(1))
    } finally {
      await loading.destroy()
    }
  }

  it('scales pictures to fit 800 × 800, keeps their painted box, and leaves 1-bit pictures without bytes', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const pictures = await pagePictures([
      { left: 10, top: 20, width: 400, height: 300, pixelWidth: 2000, pixelHeight: 1500 },
      { left: 420.5, top: 20, width: 120, height: 200, pixelWidth: 600, pixelHeight: 1000 },
      { left: 10, top: 400, width: 200, height: 200, pixelWidth: 800, pixelHeight: 800 },
      { left: 300, top: 400, width: 100, height: 50, pixelWidth: 1001, pixelHeight: 3 },
      { left: 600, top: 400, width: 64, height: 64, pixelWidth: 64, pixelHeight: 64, format: 'gray1' },
    ])
    expect(
      pictures.map((p) => [p.left, p.top, p.width, p.height, p.imgData.width, p.imgData.height, jpegSize(p.data)]),
    ).toEqual([
      [10, 20, 400, 300, 2000, 1500, [800, 600]],
      [420.5, 20, 120, 200, 600, 1000, [480, 800]],
      [10, 400, 200, 200, 800, 800, [800, 800]],
      // 3 × 800 / 1001 = 2.4 rounds to 2.
      [300, 400, 100, 50, 1001, 3, [800, 2]],
      [600, 400, 64, 64, 64, 64, undefined],
    ])
    const unknown = `WARNING: unknown imgData format for image ${pictures[4].id}`
    expect(warn.mock.calls.flat()).toEqual([unknown])
    // Standard error reaches us through a pipe, after the answer to the write.
    await vi.waitFor(() => expect(headless.host.stderr).toContain(unknown), { timeout: 60000 })
  }, 120000)

  it("inflates the pictures where the platform's streams cannot be iterated (as in WebKit): each fills its own buffer", async () => {
    const proto = ReadableStream.prototype as unknown as Record<symbol, unknown>
    const iterator = Object.getOwnPropertyDescriptor(proto, Symbol.asyncIterator)
    delete proto[Symbol.asyncIterator]
    try {
      const bytes = await makePdf([
        {
          pictures: [
            { left: 0, top: 0, width: 500, height: 350, pixelWidth: 1000, pixelHeight: 700 },
            { left: 0, top: 400, width: 300, height: 170, pixelWidth: 625, pixelHeight: 354 },
          ],
        },
      ])
      const loading = pdfjs.getDocument({ data: bytes, isOffscreenCanvasSupported: false, verbosity: 0 })
      try {
        const pictures = await paintedPictures(await (await loading.promise).getPage(1))
        // Inflated by the reader itself, the pixels would be a view of a buffer grown by doubling.
        const sizes = pictures.map(({ imgData: { width, height, data } }) => [
          width * height * 3,
          data.byteLength,
          data.buffer.byteLength,
        ])
        expect(sizes).toEqual([
          [2100000, 2100000, 2100000],
          [663750, 663750, 663750],
        ])
      } finally {
        await loading.destroy()
      }
    } finally {
      if (iterator) Object.defineProperty(proto, Symbol.asyncIterator, iterator)
    }
  })

  it('fails for a picture whose scaled side comes to 0, after saying so', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await expect(
      pagePictures([{ left: 0, top: 0, width: 10, height: 500, pixelWidth: 1, pixelHeight: 2000 }]),
    ).rejects.toThrow('Invalid width given: 0')
    await vi.waitFor(() => expect(headless.host.stderr).toContain('Failed to process image: Invalid width given: 0'), {
      timeout: 60000,
    })
  })
})

describe('card fixtures', () => {
  it('are what the generator makes', async () => {
    expect(committed('normal.pdf')).toEqual(await normalCard())
    expect(committed('flipped.pdf')).toEqual(await flippedCard())
  })
})
