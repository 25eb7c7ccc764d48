import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join as joinPath } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { headlessExecutable } from '../testing/headless'
import { useHeadless } from '../testing/useHeadless'
import { invoke } from './bridge'
import { BaseDirectory, appDataDir, join } from './path'
import { ServiceError } from './bridge'

// Every system folder of the host under one root, each with a name of its
// own, so a number that the page and the host read as different folders
// resolves to the wrong one.
const root = mkdtempSync(joinPath(tmpdir(), 'lw-base-dirs-'))
const userDirs = {
  MUSIC: 'music',
  DOCUMENTS: 'documents',
  DOWNLOAD: 'downloads',
  PICTURES: 'pictures',
  PUBLICSHARE: 'public',
  VIDEOS: 'videos',
  DESKTOP: 'desktop',
  TEMPLATES: 'templates',
}
mkdirSync(`${root}/config`)
writeFileSync(
  `${root}/config/user-dirs.dirs`,
  Object.entries(userDirs)
    .map(([name, dir]) => `XDG_${name}_DIR="${root}/${dir}"\n`)
    .join(''),
)
afterAll(() => rmSync(root, { recursive: true, force: true }))

const headless = useHeadless({
  dataHome: `${root}/data`,
  env: {
    HOME: `${root}/home`,
    XDG_CONFIG_HOME: `${root}/config`,
    XDG_CACHE_HOME: `${root}/cache`,
    XDG_RUNTIME_DIR: `${root}/runtime`,
    XDG_BIN_HOME: `${root}/bin`,
    TMPDIR: `${root}/tmp`,
  },
})

describe('path helpers', () => {
  it('name files in the application-data folder', async () => {
    const dir = await appDataDir()
    expect(dir).toBe(`${headless.host.dataHome}/com.ladlewise.desktop`)
    await expect(join(dir, 'recipes.db')).resolves.toBe(`${dir}/recipes.db`)
    await expect(join('a', '..', 'b')).resolves.toBe('b')
    await expect(join()).resolves.toBe('.')
  })

  it('send each base directory as the number the host reads as that folder', async () => {
    const app = 'com.ladlewise.desktop'
    // One entry per name of the page's list: the type check holds the two together.
    const folders: Record<keyof typeof BaseDirectory, string> = {
      Audio: `${root}/music`,
      Cache: `${root}/cache`,
      Config: `${root}/config`,
      Data: `${root}/data`,
      LocalData: `${root}/data`,
      Document: `${root}/documents`,
      Download: `${root}/downloads`,
      Picture: `${root}/pictures`,
      Public: `${root}/public`,
      Video: `${root}/videos`,
      Resource: dirname(realpathSync(headlessExecutable())),
      Temp: `${root}/tmp`,
      AppConfig: `${root}/config/${app}`,
      AppData: `${root}/data/${app}`,
      AppLocalData: `${root}/data/${app}`,
      AppCache: `${root}/cache/${app}`,
      AppLog: `${root}/data/${app}/logs`,
      Desktop: `${root}/desktop`,
      Executable: `${root}/bin`,
      Font: `${root}/data/fonts`,
      Home: `${root}/home`,
      Runtime: `${root}/runtime`,
      Template: `${root}/templates`,
    }
    const resolve = (directory: number) => invoke<string>('plugin:path|resolve_directory', { directory })
    const names = Object.keys(folders) as (keyof typeof BaseDirectory)[]
    const resolved = await Promise.all(names.map(async (name) => [name, await resolve(BaseDirectory[name])]))
    expect(Object.fromEntries(resolved)).toEqual(folders)
    // The host's list ends where the page's does.
    const last = Math.max(...names.map((name) => BaseDirectory[name]))
    await expect(resolve(last + 1)).rejects.toThrow(
      new ServiceError(
        'plugin:path|resolve_directory',
        'invalid args `directory` for command `resolve_directory`: ' +
          `expected a base directory number from 1 to ${last}, found integer \`${last + 1}\``,
      ),
    )
  })
})
