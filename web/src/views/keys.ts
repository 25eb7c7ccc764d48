// Key texts: a database id and a recipe or picture id joined by a full stop.
export function keyText(iddatabase: number, id: number): string {
  return `${iddatabase}.${id}`
}

// The two numbers of a key text, or undefined unless both read as whole numbers 0 or more.
export function parseKeyText(text: string | null | undefined): [number, number] | undefined {
  const [first, second] = (text ?? '').split('.')
  const a = parseInt(first ?? '', 10)
  const b = parseInt(second ?? '', 10)
  return a >= 0 && b >= 0 ? [a, b] : undefined
}
