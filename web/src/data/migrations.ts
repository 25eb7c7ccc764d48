// The recipe schema. Every database records a digest of each text when the
// text is applied, and files already in use carry those digests: change
// nothing here, not a blank, not a line end. A new schema change is a new
// migration at the end of the list.

export interface Migration {
  version: number
  description: string
  sql: string
}

const CREATE_TABLES = `CREATE TABLE IF NOT EXISTS images (
  idimage INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER,
  width INTEGER,
  height INTEGER,
  data BLOB
);

CREATE TABLE IF NOT EXISTS tools (
  idtool INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE
);

CREATE TABLE IF NOT EXISTS ingredients (
  idingredient INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT UNIQUE
);

CREATE TABLE IF NOT EXISTS recipes (
  idrecipe INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  subtitle TEXT,
  description TEXT,
  estimated_time_max INTEGER,
  estimated_time_min INTEGER,
  calories INTEGER,
  thumbnail INTEGER,

  FOREIGN KEY (thumbnail) REFERENCES images(idimage)
);

CREATE TABLE IF NOT EXISTS recipe_ingredients (
  idrecipe INTEGER NOT NULL,
  idingredient INTEGER NOT NULL,
  amount_numer INTEGER,
  amount_denom INTEGER,
  unit TEXT,

  FOREIGN KEY (idrecipe) REFERENCES recipes(idrecipe),
  FOREIGN KEY (idingredient) REFERENCES ingredients(idingredient)
);

CREATE TABLE IF NOT EXISTS recipe_tips (
  idrecipe INTEGER NOT NULL,
  position INTEGER NOT NULL,
  tip TEXT,

  FOREIGN KEY (idrecipe) REFERENCES recipes(idrecipe)
);

CREATE TABLE IF NOT EXISTS recipe_tools (
  idrecipe INTEGER NOT NULL,
  idtool INTEGER NOT NULL,

  FOREIGN KEY (idrecipe) REFERENCES recipes(idrecipe)
);

CREATE TABLE IF NOT EXISTS recipe_steps (
  idrecipe INTEGER NOT NULL,
  position INTEGER NOT NULL,
  short_desc TEXT,
  long_desc TEXT,
  idimage INTEGER,

  FOREIGN KEY (idrecipe) REFERENCES recipes(idrecipe),
  FOREIGN KEY (idimage) REFERENCES images(idimage)
);
`

const ADD_IMPORT_PATH = `ALTER TABLE recipes ADD COLUMN imported_path TEXT NULL;`

const ADD_SECONDARY_DATABASES = `CREATE TABLE IF NOT EXISTS secondary_databases (
 iddatabase INTEGER PRIMARY KEY AUTOINCREMENT,
 name TEXT,
 description TEXT,
 relative_path TEXT UNIQUE
);
`

const ADD_FTS_INDEX = `CREATE VIRTUAL TABLE recipes_index USING fts5(idrecipe, iddatabase, name, recipe_text, ingredients);
`

const ADD_SETTINGS = `CREATE TABLE IF NOT EXISTS settings (
  name TEXT PRIMARY KEY,
  value TEXT
);
`

const ADD_SIMPLE_OBJECTS = `/* table stores data that does not need to be searched or queries, eg, the stored mealplan */
CREATE TABLE IF NOT EXISTS simple_objects (
  idobject TEXT PRIMARY KEY,
  json_data TEXT
);
`

const ADD_BUNDLE_URI = `ALTER TABLE secondary_databases ADD COLUMN bundle_authoritative_uri TEXT NULL;
`

const ADD_BUNDLE_DOWNLOADS = `CREATE TABLE IF NOT EXISTS bundle_downloads (
  bundle_authoritative_uri TEXT PRIMARY KEY,
  download_status INT /* 0 - started, 1 - download finished but not registered */
);
`

/** Every recipe database's schema, by ascending version. */
export const RecipeMigrations: readonly Migration[] = Object.freeze(
  [
    { version: 1, description: 'create tables', sql: CREATE_TABLES },
    { version: 2, description: 'add import path field', sql: ADD_IMPORT_PATH },
    { version: 3, description: 'add multiple database support tables', sql: ADD_SECONDARY_DATABASES },
    { version: 4, description: 'add fts index', sql: ADD_FTS_INDEX },
    { version: 5, description: 'add settings table', sql: ADD_SETTINGS },
    { version: 6, description: 'add simple_objects table', sql: ADD_SIMPLE_OBJECTS },
    { version: 7, description: 'add secondary database bundle_authoritative_uri column', sql: ADD_BUNDLE_URI },
    { version: 8, description: 'add bundle_downloads table', sql: ADD_BUNDLE_DOWNLOADS },
  ].map((m) => Object.freeze(m)),
)
