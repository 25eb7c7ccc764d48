// One line to the process's standard output or standard error.
import { invoke } from './bridge'

export async function write(message: string): Promise<void> {
  await invoke('plugin:stdout|write', { message })
}

export async function ewrite(message: string): Promise<void> {
  await invoke('plugin:stdout|ewrite', { message })
}
