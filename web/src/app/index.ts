import { matchesAsked } from './matchesAsked'
import { main } from './main'

// Last statement of the script: every module has run its load-time registrations.
void main(matchesAsked)
