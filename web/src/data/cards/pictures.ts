// The pictures a page paints, found from its drawing operations, and their JPEG bytes.
import type { PDFPageProxy } from 'pdfjs-dist/legacy/build/pdf.mjs'
import { messageOf } from '../../clients/bridge'
import { type EncodedPicture, FilterType, Image, ImageType } from '../../clients/image'
import { settledAll } from '../../clients/settled'
import { ewrite } from '../../clients/stdout'
import type { SetAside } from './large'
import { pdfReader } from './reader'
import type { PaintedPicture, PixelData, Report } from './types'

export const MAX_IMAGE_WIDTH = 800
export const MAX_IMAGE_HEIGHT = 800
export const JPEG_QUALITY = 90
// The reader decodes no picture of more pixels than this: decoded whole, one of 12,000 × 12,000
// took a minute and gigabytes before it could be scaled to 800 × 800. The image service
// decodes such a one from its compressed stream at the size it is stored.
export const MAX_PICTURE_PIXELS = 4096 * 4096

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
export async function paintedPictures(
  page: PDFPageProxy,
  setAside: ReadonlyMap<string, SetAside> = new Map(),
  failures: ReadonlyMap<string, string> = new Map(),
): Promise<PaintedPicture[]> {
  const { OPS, AnnotationMode } = await pdfReader()
  const operators = await page.getOperatorList({ annotationMode: AnnotationMode.DISABLE })
  const device = page.getViewport({ scale: 1 }).transform
  const stack: number[][] = []
  let transform = [1, 0, 0, 1, 0, 0]
  const found: Promise<PaintedPicture>[] = []
  // A picture the reader could not decode keeps its place, without pixels.
  const paint = (id: string, pixels: Promise<PixelData | null>, at: number[]) => {
    const box = paintedBox(multiply(device, at))
    found.push(pixels.then((imgData) => standIn(id, imgData, box, setAside, failures)))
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
  return Promise.all(found)
}

// The picture as painted: its pixels, what stands behind a stand-in, or why it has none.
function standIn(
  id: string,
  imgData: PixelData | null,
  box: { left: number; top: number; width: number; height: number },
  setAside: ReadonlyMap<string, SetAside>,
  failures: ReadonlyMap<string, string>,
): PaintedPicture {
  const behind = imgData?.ref === undefined ? undefined : setAside.get(imgData.ref)
  const none = (width: number, height: number, kind: number) => ({ width, height, kind, data: new Uint8Array(0) })
  if (!behind) {
    if (imgData?.data) return { id, imgData, ...box }
    return { id, imgData: none(0, 0, 0), unreadable: failures.get(id) ?? 'the PDF reader cannot decode it', ...box }
  }
  if ('encoded' in behind) {
    const { width, height } = behind.encoded
    return { id, imgData: none(width, height, 2), encoded: behind.encoded, ...box }
  }
  const { width, height } = behind
  if ('oneBit' in behind) return { id, imgData: none(width, height, 1), ...box }
  return { id, imgData: none(width, height, 0), unreadable: behind.unreadable, ...box }
}

/** Width and height within 800 × 800, keeping the aspect; the computed side rounded, halves up. */
function fittedSize(width: number, height: number): [number, number] {
  if (width <= MAX_IMAGE_WIDTH && height <= MAX_IMAGE_HEIGHT) return [width, height]
  if (width < height) return [Math.round((width * MAX_IMAGE_HEIGHT) / height), MAX_IMAGE_HEIGHT]
  return [MAX_IMAGE_WIDTH, Math.round((height * MAX_IMAGE_WIDTH) / width)]
}

/** `handed` is called once the picture's pixels are with the image service, or it has none to send. */
async function encodePicture(picture: PaintedPicture, report: Report, handed: () => void): Promise<void> {
  if (picture.unreadable !== undefined) return handed()
  if (picture.encoded) {
    handed()
    return decodeLarge(picture, picture.encoded)
  }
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

// A picture too large for the reader, from its compressed stream: the image service
// decodes it straight at the size it is stored, never whole. One it cannot read
// fails the card only where the card would store it.
async function decodeLarge(picture: PaintedPicture, encoded: EncodedPicture): Promise<void> {
  const [scaledWidth, scaledHeight] = fittedSize(encoded.width, encoded.height)
  let image: Image
  try {
    image = await Image.decode_scaled(encoded, scaledWidth, scaledHeight)
  } catch (error) {
    picture.unreadable = messageOf(error)
    return
  }
  try {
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
  await settledAll(
    pictures.map((picture) =>
      encodePicture(picture, report, handed).catch(async (error: unknown) => {
        const note = `Failed to process image: ${messageOf(error)}`
        console.error(note)
        await report(note).catch(() => undefined)
        throw error
      }),
    ),
  )
  return pictures
}

/** The page's pictures, each with its JPEG bytes. */
export async function getPageImages(page: PDFPageProxy): Promise<PaintedPicture[]> {
  return encodePictures(await paintedPictures(page))
}
