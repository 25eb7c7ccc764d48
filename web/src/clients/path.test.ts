import { describe, expect, it } from 'vitest'
import { useHeadless } from '../testing/useHeadless'
import { appDataDir, join } from './path'

const headless = useHeadless()

describe('path helpers', () => {
  it('name files in the application-data folder', async () => {
    const dir = await appDataDir()
    expect(dir).toBe(`${headless.host.dataHome}/com.ladlewise.desktop`)
    await expect(join(dir, 'recipes.db')).resolves.toBe(`${dir}/recipes.db`)
    await expect(join('a', '..', 'b')).resolves.toBe('b')
    await expect(join()).resolves.toBe('.')
  })
})
