// Ends the process with an exit code.
import { invoke } from './bridge'

// The promise never settles: the process ends first. Callers don't wait.
export function exit(code = 0): Promise<unknown> {
  return invoke('plugin:process|exit', { code })
}
