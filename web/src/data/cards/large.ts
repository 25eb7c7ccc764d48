// Pictures too large for the reader to decode: the card is written anew with
// a one-pixel stand-in at each one's place, so that the reader still paints
// them where they stand, and each one's compressed stream is kept aside for
// the image service to decode at the size it is stored.
import type { PDFContext, PDFDict, PDFObject, PDFRawStream, PDFRef } from 'pdf-lib'
import type { EncodedPicture } from '../../clients/image'

/** What stands behind a stand-in: a stream to decode, a 1-bit picture (stored without bytes), or why it cannot be read. */
export type SetAside =
  | { encoded: EncodedPicture }
  | { width: number; height: number; oneBit: true }
  | { width: number; height: number; unreadable: string }

export interface Rewritten {
  bytes: Uint8Array
  /** By the reader's name of the picture's object ("12R"). */
  pictures: Map<string, SetAside>
}

const refName = (ref: PDFRef) =>
  ref.generationNumber === 0 ? `${ref.objectNumber}R` : `${ref.objectNumber}R${ref.generationNumber}`

/** The first two pages' pictures of more than `maxPixels` pixels set aside; the file's bytes when it has none. */
export async function setAsideLarge(bytes: Uint8Array, maxPixels: number): Promise<Rewritten> {
  const lib = await import('pdf-lib')
  const { PDFDocument, PDFName, PDFRef, PDFRawStream, PDFDict, PDFArray, PDFNumber } = lib
  const doc = await PDFDocument.load(bytes, {
    ignoreEncryption: true,
    updateMetadata: false,
    throwOnInvalidObject: false,
  })
  const context: PDFContext = doc.context
  const name = (n: string) => PDFName.of(n)
  const numberOf = (dict: PDFDict, key: string, fallback: number) => {
    const value = dict.lookup(name(key))
    return value instanceof PDFNumber ? value.asNumber() : fallback
  }
  const nameOf = (value: PDFObject | undefined) => (value instanceof PDFName ? value.decodeText() : undefined)
  const pictures = new Map<string, SetAside>()
  const seen = new Set<string>()

  const components = (space: PDFObject | undefined): number | string => {
    const resolved = space instanceof PDFRef ? context.lookup(space) : space
    const named = nameOf(resolved)
    if (named === 'DeviceRGB' || named === 'CalRGB') return 3
    if (named === 'DeviceGray' || named === 'CalGray') return 1
    if (named === 'DeviceCMYK') return 4
    if (resolved instanceof PDFArray) {
      const family = nameOf(resolved.lookup(0))
      if (family === 'ICCBased') {
        const profile = resolved.lookup(1)
        if (profile instanceof PDFRawStream) return numberOf(profile.dict, 'N', 3)
      }
      if (family === 'CalRGB') return 3
      if (family === 'CalGray') return 1
      return `its colour space ${family ?? 'unknown'} is not read`
    }
    return `its colour space ${named ?? 'unknown'} is not read`
  }

  const setAside = (stream: PDFRawStream): SetAside => {
    const dict = stream.dict
    const width = numberOf(dict, 'Width', 0)
    const height = numberOf(dict, 'Height', 0)
    const bits = numberOf(dict, 'BitsPerComponent', 8)
    if (dict.lookup(name('ImageMask'))?.toString() === 'true' || bits === 1) return { width, height, oneBit: true }
    const filters = dict.lookup(name('Filter'))
    const filterNames = filters instanceof PDFArray ? filters.asArray().map((f) => nameOf(f)) : [nameOf(filters)]
    const filter = filterNames.length === 1 ? filterNames[0] : undefined
    const format =
      filter === 'DCTDecode' || filter === 'DCT'
        ? 'jpeg'
        : filter === 'FlateDecode' || filter === 'Fl'
          ? 'deflate'
          : undefined
    if (!format) return { width, height, unreadable: `its filter ${filterNames.join(' ')} is not read` }
    if (bits !== 8) return { width, height, unreadable: `its ${bits}-bit samples are not read` }
    const count = components(dict.get(name('ColorSpace')))
    if (typeof count === 'string') return { width, height, unreadable: count }
    let predictor = 1
    const parms = dict.lookup(name('DecodeParms'))
    const params = parms instanceof PDFArray ? parms.lookup(0) : parms
    if (format === 'deflate' && params instanceof PDFDict) {
      predictor = numberOf(params, 'Predictor', 1)
      const agrees =
        numberOf(params, 'Colors', 1) === count &&
        numberOf(params, 'BitsPerComponent', 8) === 8 &&
        numberOf(params, 'Columns', 1) === width
      if (predictor > 1 && !agrees) return { width, height, unreadable: 'its predictor does not follow its pixels' }
    }
    return { encoded: { format, data: stream.contents, width, height, components: count, predictor } }
  }

  const walk = (resources: PDFObject | undefined) => {
    const dict = resources instanceof PDFRef ? context.lookup(resources) : resources
    if (!(dict instanceof PDFDict)) return
    const xobjects = dict.lookup(name('XObject'))
    if (!(xobjects instanceof PDFDict)) return
    for (const [, value] of xobjects.entries()) {
      if (!(value instanceof PDFRef) || seen.has(refName(value))) continue
      seen.add(refName(value))
      const stream = context.lookup(value)
      if (!(stream instanceof PDFRawStream)) continue
      const subtype = nameOf(stream.dict.lookup(name('Subtype')))
      if (subtype === 'Form') walk(stream.dict.get(name('Resources')))
      if (subtype !== 'Image') continue
      if (numberOf(stream.dict, 'Width', 0) * numberOf(stream.dict, 'Height', 0) <= maxPixels) continue
      pictures.set(refName(value), setAside(stream))
      context.assign(
        value,
        context.stream(new Uint8Array(3), {
          Type: 'XObject',
          Subtype: 'Image',
          Width: 1,
          Height: 1,
          ColorSpace: 'DeviceRGB',
          BitsPerComponent: 8,
        }),
      )
    }
  }
  for (const page of doc.getPages().slice(0, 2)) walk(page.node.Resources())
  if (pictures.size === 0) return { bytes, pictures }
  return {
    bytes: await doc.save({ useObjectStreams: false, addDefaultPage: false, updateFieldAppearances: false }),
    pictures,
  }
}
