// The shell service's client: opens a link with its default handler, or
// with a named program. The promise rejects with the service's error text.
import { invoke } from './bridge'

export function open(path: string, openWith?: string): Promise<null> {
  // An absent program is left out of the arguments.
  return invoke<null>('plugin:shell|open', openWith === undefined ? { path } : { path, with: openWith })
}
