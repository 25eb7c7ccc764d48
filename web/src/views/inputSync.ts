// A key press reaches the input's text one timer turn later; then the text
// is handed on when it differs from what the view holds.
export function syncSoon(e: Event, current: () => string, set: (text: string) => void): void {
  const input = e.target as HTMLInputElement
  setTimeout(() => {
    if (input.value !== current()) set(input.value)
  }, 0)
}
