import { describe, expect, it } from 'vitest'
import { highlightPattern, highlightPieces } from './highlight'

function render(text: string, tools: string[], ingredients: string[]): string {
  return highlightPieces(text, highlightPattern(tools, ingredients))
    .map((p) => (p.strong ? `[${p.text}]` : p.text))
    .join('')
}

describe('highlighting names in step texts', () => {
  it.each([
    [
      'a counted tool and an ingredient',
      'Heat the skillet, then add garlic.',
      ['1 skillet'],
      ['garlic'],
      'Heat the [skillet], then add [garlic].',
    ],
    [
      'capitalised names stay plain',
      'Skillet first; Garlic later.',
      ['1 skillet'],
      ['garlic'],
      'Skillet first; Garlic later.',
    ],
    ['whole words only', 'garlicky rice', [], ['garlic', 'rice'], 'garlicky [rice]'],
    ['every occurrence', 'rice, rice and rice', [], ['rice'], '[rice], [rice] and [rice]'],
    ['names of several words', 'Add the green beans.', [], ['green beans'], 'Add the [green beans].'],
    [
      'names lose characters other than word, blank, quote and hyphen',
      'Heat the wok; add sun-dried tomatoes.',
      ['wok!'],
      ['sun-dried (tomatoes)'],
      'Heat the [wok]; add [sun-dried tomatoes].',
    ],
    ['a number inside a tool name stays', 'use 2 baking sheets', ['2 baking sheets'], [], 'use 2 [baking sheets]'],
    ['nothing to highlight', 'Serve warm.', [], [], 'Serve warm.'],
    ['a name emptied by cleaning hides no later name', 'add the salt', ['(*)'], ['salt'], 'add the [salt]'],
    ['an empty step text', '', ['pan'], ['salt'], ''],
  ])('%s', (_case, text, tools, ingredients, expected) => {
    expect(render(text, tools, ingredients)).toBe(expected)
  })

  it('makes one case-sensitive global pattern with a single capturing group', () => {
    const pattern = highlightPattern(['1 skillet'], ['garlic'])!
    expect(pattern.source).toBe('(\\b(?:skillet|garlic)\\b)')
    expect(pattern.flags).toBe('g')
  })
})
