// The page's client of the image service: one `Image` per picture kept on
// the native side, named by its handle. Pixels go raw beside the request
// where the transport can carry bytes, else as base64 text; answers are base64.
import { invoke, invokeBytes } from './bridge'
import { type Bytes, base64DataToBytes, bytesToBase64Data, bytesView } from './bytes'

export enum FilterType {
  Nearest = 'Nearest',
  Triangle = 'Triangle',
  CatmullRom = 'CatmullRom',
  Gaussian = 'Gaussian',
  Lanczos3 = 'Lanczos3',
}

// The suffix of the creating command.
export enum ImageType {
  Rgb = 'rgb',
  Rgba = 'rgba',
}

/** A picture's compressed stream: a JPEG file, or zlib data of 8-bit samples after a predictor. */
export interface EncodedPicture {
  format: 'jpeg' | 'deflate'
  data: Uint8Array
  width: number
  height: number
  /** Samples a pixel: 1 (grey) or 3 (RGB). */
  components: number
  /** 1: none, 2: TIFF, 10 and above: PNG. */
  predictor: number
}

export interface ImageInfo {
  width: number
  height: number
}

const FROM_VEC: Record<ImageType, string> = {
  [ImageType.Rgb]: 'plugin:image|from_vec_rgb',
  [ImageType.Rgba]: 'plugin:image|from_vec_rgba',
}

function checkSize(name: 'width' | 'height', value: number): void {
  if (value <= 0) throw new Error(`Invalid ${name} given: ${value}`)
}

export class Image {
  private handle: number | undefined

  private constructor(handle: number) {
    this.handle = handle
  }

  // Sends only the bytes the array views, not the rest of its buffer.
  static async from_vec(type: ImageType, width: number, height: number, bytes: Bytes): Promise<Image> {
    checkSize('width', width)
    checkSize('height', height)
    const data = bytesView(bytes)
    return new Image(
      await invokeBytes<number>(FROM_VEC[type], { width, height }, [{ key: 'data', bytes: data }], bytesToBase64Data),
    )
  }

  // Decoded by the service at a reduced scale and resized to width x height: a
  // picture far larger than that is never held whole, here or there.
  static async decode_scaled(encoded: EncodedPicture, width: number, height: number): Promise<Image> {
    checkSize('width', width)
    checkSize('height', height)
    const { format, data, ...pixels } = encoded
    const args = { format, ...pixels, nwidth: width, nheight: height }
    const parts = [{ key: 'data', bytes: bytesView(data) }]
    return new Image(await invokeBytes<number>('plugin:image|decode_scaled', args, parts, bytesToBase64Data))
  }

  private live(): number {
    if (this.handle === undefined) throw new Error('image already destroyed')
    return this.handle
  }

  async resize(width: number, height: number, filter: FilterType): Promise<void> {
    const imageHandle = this.live()
    checkSize('width', width)
    checkSize('height', height)
    await invoke('plugin:image|resize', { imageHandle, nwidth: width, nheight: height, filter })
  }

  async info(): Promise<ImageInfo> {
    const { width, height } = await invoke<ImageInfo>('plugin:image|image_info', { imageHandle: this.live() })
    return { width, height }
  }

  async bytes(): Promise<Uint8Array> {
    return base64DataToBytes(await invoke<string>('plugin:image|image_bytes', { imageHandle: this.live() }))
  }

  async encode_jpeg(quality: number): Promise<Uint8Array> {
    return base64DataToBytes(await invoke<string>('plugin:image|jpeg_encode', { imageHandle: this.live(), quality }))
  }

  async destroy(): Promise<void> {
    const imageHandle = this.live()
    await invoke('plugin:image|destroy_image', { imageHandle })
    this.handle = undefined
  }
}
