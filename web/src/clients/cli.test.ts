import { describe, expect, it } from 'vitest'
import { startHeadless } from '../testing/headless'
import { ServiceError, setTransport } from './bridge'
import { type ArgData, getMatches, type Matches } from './cli'

const absent: ArgData = { value: null, occurrences: 0 }
const off: ArgData = { value: false, occurrences: 0 }
const given = (value: string): ArgData => ({ value, occurrences: 1 })

type TopArgs = Partial<Record<'databasePath' | 'test', ArgData>>
type ImportArgs = Partial<Record<'database' | 'output' | 'limit' | 'bail', ArgData>>

function top(args: TopArgs = {}, subcommand: Matches['subcommand'] = null): Matches {
  return { args: { databasePath: absent, test: off, ...args }, subcommand }
}

function importing(args: ImportArgs = {}): Matches['subcommand'] {
  return {
    name: 'import-plated-database',
    matches: { args: { database: absent, output: absent, limit: absent, bail: off, ...args }, subcommand: null },
  }
}

const usage = 'Usage: ladlewise-headless [OPTIONS] [COMMAND]'
const importUsage = 'Usage: ladlewise-headless import-plated-database [OPTIONS]'
const report = (error: string, usageLine = usage) =>
  `failed to parse arguments: error: ${error}\n\n${usageLine}\n\nFor more information, try '--help'.`

// The process's own command line, as the page receives it.
async function matchesOf(args: string[]): Promise<{ matches?: Matches; error?: unknown; again?: Matches }> {
  const host = startHeadless({ args })
  setTransport(host)
  try {
    const matches = await getMatches()
    return { matches, again: await getMatches() }
  } catch (error) {
    return { error }
  } finally {
    await host.close()
  }
}

describe('getMatches', () => {
  it.each<[string[], Matches | string]>([
    [[], top()],
    [
      ['--databasePath', 'my.db', 'import-plated-database', '--database', 'pdfs', '--output', 'new.db', '--bail'],
      top(
        { databasePath: given('my.db') },
        importing({ database: given('pdfs'), output: given('new.db'), bail: { value: true, occurrences: 1 } }),
      ),
    ],
    [['--test', '--test'], top({ test: { value: true, occurrences: 2 } })],
    [['--databasePath=a.db'], top({ databasePath: given('a.db') })],
    [['import-plated-database', '--output=-x'], top({}, importing({ output: given('-x') }))],
    [['import-plated-database', '--output', ''], top({}, importing({ output: given('') }))],
    [
      ['--databasePath', 'a.db', '--databasePath', 'b.db'],
      report("the argument '--databasePath <databasePath>' cannot be used multiple times"),
    ],
    [
      ['import-plated-database', '--output', '-x'],
      report("a value is required for '--output <output>' but none was supplied", importUsage),
    ],
    [
      ['import-plated-database', '--databasePath', 'a.db'],
      report("unexpected argument '--databasePath' found", importUsage),
    ],
    [['-V'], { args: { version: { value: null, occurrences: 0 } }, subcommand: null }],
  ])('%j', async (args, expected) => {
    const { matches, error, again } = await matchesOf(args)
    if (typeof expected === 'string') {
      expect(error).toEqual(new ServiceError('plugin:cli|cli_matches', expected))
    } else {
      expect(error).toBeUndefined()
      // Member order is part of the answer.
      expect(JSON.stringify(matches)).toBe(JSON.stringify(expected))
      expect(again).toEqual(matches)
    }
  })

  it.each([
    [['--help'], usage],
    [['import-plated-database', '-h'], importUsage],
    [['help', 'register-database'], 'Usage: ladlewise-headless register-database [OPTIONS]'],
  ])('%j answers only the help text', async (args, usageLine) => {
    const { matches, error } = await matchesOf(args)
    expect(error).toBeUndefined()
    expect(matches?.subcommand).toBeNull()
    expect(Object.keys(matches!.args)).toEqual(['help'])
    expect(matches!.args.help.occurrences).toBe(0)
    expect(matches!.args.help.value).toContain(usageLine + '\n')
  })
})
