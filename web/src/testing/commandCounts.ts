// Counts the service commands that page code sends, passing each on to the
// headless host; for tests that check what was (not) sent.
import { setTransport } from '../clients/bridge'
import type { HeadlessHost } from './headless'

export function countCommands(host: HeadlessHost): Map<string, number> {
  const counts = new Map<string, number>()
  setTransport({
    send(cmd, args) {
      counts.set(cmd, (counts.get(cmd) ?? 0) + 1)
      return host.send(cmd, args)
    },
    sendBytes(cmd, args, parts) {
      counts.set(cmd, (counts.get(cmd) ?? 0) + 1)
      return host.sendBytes(cmd, args, parts)
    },
    onEvent: (cb) => host.onEvent(cb),
  })
  return counts
}
