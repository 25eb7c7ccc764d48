import { createHash } from 'node:crypto'
import { expect, test } from 'vitest'
import { RecipeMigrations } from './migrations'

// Databases in use record these digests; a text that no longer matches makes
// every such file fail to open.
test('the migration texts are exactly the recorded ones', () => {
  const pinned = RecipeMigrations.map((m) => ({
    version: m.version,
    description: m.description,
    length: m.sql.length,
    sha384: createHash('sha384').update(m.sql, 'utf8').digest('hex'),
  }))
  expect(pinned).toEqual([
    {
      version: 1,
      description: 'create tables',
      length: 1555,
      sha384: '215ea94cad77d7a53d323815b44bafd53c2c66d07cea62d6f54a460eda66726d107b87df1d919c930e7679477c4cf27d',
    },
    {
      version: 2,
      description: 'add import path field',
      length: 55,
      sha384: 'c3734ecfecc3cccdb50a766ea86b4b04ff4d9c4e48c659efcedd156b7a58fca8a1131d4e15cd72369f43d4e3e98ec90b',
    },
    {
      version: 3,
      description: 'add multiple database support tables',
      length: 157,
      sha384: '08d279f354325f9b82dd62c50559bb108111bf4d009de9b7a5850243afeb2d8fa7bd69c79418167f30a46f50c0eaa143',
    },
    {
      version: 4,
      description: 'add fts index',
      length: 101,
      sha384: 'a5c7d986535ccb38d4a138a474d50fd78573985195668132e1eaa210bc3ebf1ed7ee3183920dcdfc50ef4bcec8e173a2',
    },
    {
      version: 5,
      description: 'add settings table',
      length: 79,
      sha384: '6947c76a6166b17a0ce11ed63b5923823982ac5d14d0b43cf9a3ba2f2be9f0c177a780c9c9655fd9cdd6db26c069c35c',
    },
    {
      version: 6,
      description: 'add simple_objects table',
      length: 187,
      sha384: '71b6e30f3df156988635366c90208d49017e1f9f78218780381d9c1967c55371bee6f601aa17fc8efbc2ea2ea9d4c3d5',
    },
    {
      version: 7,
      description: 'add secondary database bundle_authoritative_uri column',
      length: 79,
      sha384: '866dde7c4601bf00905e4e990a761ea79c1ec3acfc18a328ef0f46c0bdfd1bf840b34f66c0c75c12cda2b87e864d9062',
    },
    {
      version: 8,
      description: 'add bundle_downloads table',
      length: 176,
      sha384: 'd8cf524b85a52d44cbb5acbbe7cfda0c1e596405baf1f0994b7e0df0f4edb1685559f6da8290bebb1d91079eb7412b72',
    },
  ])
  for (const m of RecipeMigrations) {
    expect(m.sql).not.toMatch(/[^\x00-\x7f]|\r| \n/)
  }
})
