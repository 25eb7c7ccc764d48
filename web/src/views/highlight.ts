// Tool and ingredient names set in strong type inside step texts.
export interface TextPiece {
  text: string
  strong: boolean
}

const LEADING_COUNT = /^\d+\s+/
const NOT_NAME_CHARACTER = /[^\w\s'"-]/g

// One pattern for all names of a recipe, or undefined when it names nothing.
export function highlightPattern(
  requiredTools: readonly string[],
  ingredientNames: readonly string[],
): RegExp | undefined {
  const names = [...requiredTools.map((t) => t.replace(LEADING_COUNT, '')), ...ingredientNames]
    .map((n) => n.replace(NOT_NAME_CHARACTER, ''))
    // An empty alternative would match first at every word boundary and hide the names after it.
    .filter((n) => n.length > 0)
  if (names.length === 0) return undefined
  return new RegExp(`(\\b(?:${names.join('|')})\\b)`, 'g')
}

// Splitting by the capturing pattern puts the matched names at the odd places.
export function highlightPieces(text: string, pattern: RegExp | undefined): TextPiece[] {
  const parts = pattern ? text.split(pattern) : [text]
  return parts.map((piece, i) => ({ text: piece, strong: i % 2 === 1 })).filter((p) => p.text.length > 0)
}
