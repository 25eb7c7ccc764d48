// A small WebDriver client over plain HTTP (W3C protocol), enough for the
// end-to-end tests.

export class WebDriverError extends Error {
  constructor(command, status, value) {
    super(`${command}: ${value?.error ?? status}: ${value?.message ?? ''}`.trim())
    this.error = value?.error
  }
}

// A script in the page may run this long: the driver's default of 30 s is
// too short for a large answer on a busy machine.
export const SCRIPT_BOUND_MS = 150000
// No request of the tests takes this long, even on a busy machine (a script
// ends at its own bound before); one that does has hung and says so.
export const REQUEST_BOUND_MS = SCRIPT_BOUND_MS + 60000

export async function request(base, method, path, body) {
  let text, res
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(REQUEST_BOUND_MS),
    })
    text = await res.text()
  } catch (e) {
    if (e?.name === 'TimeoutError') throw new WebDriverError(`${method} ${path}`, 'no answer', { message: `within ${REQUEST_BOUND_MS} ms` })
    throw e
  }
  let json
  try {
    json = JSON.parse(text)
  } catch {
    throw new WebDriverError(`${method} ${path}`, res.status, { message: text })
  }
  if (!res.ok) throw new WebDriverError(`${method} ${path}`, res.status, json.value)
  return json.value
}

export class Session {
  constructor(base, id) {
    this.base = base
    this.id = id
  }

  static async create(base, capabilities) {
    const value = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } })
    return new Session(base, value.sessionId)
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body)
  }

  title() {
    return this.cmd('GET', '/title')
  }

  url() {
    return this.cmd('GET', '/url')
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url })
  }

  // Runs `script` (a function body) in the page with `args`; answers its result.
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args })
  }

  // Like execute; the body calls its last argument with the result.
  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args })
  }

  setTimeouts(timeouts) {
    return this.cmd('POST', '/timeouts', timeouts)
  }

  // A PNG of the window's page.
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64')
  }

  windowRect() {
    return this.cmd('GET', '/window/rect')
  }

  delete() {
    return request(this.base, 'DELETE', `/session/${this.id}`)
  }
}
