// Asked for before the other modules of the page run: the bridge's first answer is its
// slowest, and it arrives while they are evaluated.
import { getMatches, type Matches } from '../clients/cli'

export const matchesAsked: Promise<Matches> = getMatches()
// A refusal is the start-up's to report, once it awaits this.
matchesAsked.catch(() => undefined)
