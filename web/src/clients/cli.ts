// The command-line matches: how the process was started, as the native side
// parsed its arguments.
import { invoke } from './bridge'

// One argument of a command. `value` is a boolean for a flag, the text (or
// null when not given) for a single-value option, and an array of texts (or
// null) for an option that collects values; `occurrences` counts up to 255.
export interface ArgData {
  value: boolean | string | string[] | null
  occurrences: number
}

export interface SubcommandMatches {
  name: string
  matches: Matches
}

// Every argument of the command, given or not, by name. A help request
// answers only `help` (its value the help text), a version request only
// `version`.
export interface Matches {
  args: Record<string, ArgData>
  subcommand: SubcommandMatches | null
}

// Rejects with the parser's error text when the command line is refused.
export function getMatches(): Promise<Matches> {
  return invoke<Matches>('plugin:cli|cli_matches')
}
