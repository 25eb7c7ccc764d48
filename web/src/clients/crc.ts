// CRC-32C of a text's UTF-8 bytes, computed by the native side.
import { invoke } from './bridge'

export function crc32_iscsi(data: string): Promise<number> {
  return invoke<number>('plugin:crc|crc32_iscsi', { data })
}
