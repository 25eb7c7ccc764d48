// The two layouts of a card: where the front's texts and the back's lists and step grid lie.
import { byYDescending, concatText, listSections, parseIngredients, parseRecipeTips, parseRequiredTools } from './texts'
import {
  type CardImage,
  type CardPage,
  type CardRecipe,
  type CardStep,
  type Grid,
  type PaintedPicture,
  type TextItem,
  UnreadablePicture,
  x,
  y,
} from './types'

export const backPageLeftColumn = 190
export const flippedBackPageRightColumn = 900
export const MINUTES_REGEX = /(\d+)[-–](\d+)\s+minutes/
export const CALORIES_REGEX = /(\d+)\s+calories\s+per\s+serving/i
export const ALTERNATE_CALORIES_REGEX = /Calories\s+Per\s+Serving:\s+(\d+)/i

/** The stored record of a picture; `where` names it for the failure of one that cannot be read. */
function imageRecord(picture: PaintedPicture | undefined, where: string): CardImage | undefined {
  if (!picture) return undefined
  if (picture.unreadable !== undefined) throw new UnreadablePicture(where, picture.unreadable)
  const { width, height, kind } = picture.imgData
  return { width, height, kind, ...(picture.data ? { data: picture.data } : {}) }
}

// --- steps

// Positions less than a unit from a group's first are that group: a file whose writer undoes
// each transform by its inverse puts pictures of one row a hair apart (419.99996 and 420).
// Each group stands at its least position floored; without such hairs, that is each
// distinct position floored, in order of first appearance.
function groupPositions(positions: readonly number[]): number[] {
  const groups: { first: number; least: number }[] = []
  for (const position of positions) {
    const group = groups.find((g) => Math.abs(position - g.first) < 1)
    if (group) group.least = Math.min(group.least, position)
    else groups.push({ first: position, least: position })
  }
  return groups.map((g) => Math.floor(g.least))
}

/** Columns and rows of a step grid: lefts and tops less than a unit apart as one, in order of appearance. */
export function detectGridDimensions(pictures: readonly PaintedPicture[]): Grid {
  return { columns: groupPositions(pictures.map((p) => p.left)), rows: groupPositions(pictures.map((p) => p.top)) }
}

interface StepRules {
  count: number
  /** A grid with fewer steps than cells: the steps end at the first cell without texts or picture. */
  endAtEmptyCell: boolean
  /** Subtracted from every cell bound. */
  inset: number
  minHeight: number
  titleHeight: number
  keepInBody: (item: TextItem) => boolean
}

function parseSteps(
  texts: readonly TextItem[],
  grid: Grid,
  pageWidth: number,
  pageHeight: number,
  pictures: readonly PaintedPicture[],
  rules: StepRules,
): CardStep[] {
  const { columns, rows } = grid
  const steps: CardStep[] = []
  for (let i = 0; i < rules.count; i++) {
    const row = Math.floor(i / columns.length)
    const column = i % columns.length
    const top = rows[row] - rules.inset
    const bottom = (rows[row + 1] ?? pageHeight) - rules.inset
    const left = columns[column] - rules.inset
    const right = (columns[column + 1] ?? pageWidth) - rules.inset
    const cell = byYDescending(
      texts.filter(
        (item) =>
          x(item) >= left &&
          x(item) < right &&
          pageHeight - y(item) >= top &&
          pageHeight - y(item) < bottom &&
          item.height > rules.minHeight,
      ),
    )
    const picture = pictures.find((p) => p.left >= left && p.left < right && p.top >= top && p.top < bottom)
    if (rules.endAtEmptyCell && cell.length === 0 && !picture) break
    const title = concatText(cell.filter((item) => item.height >= rules.titleHeight))
    const number = /^(\d+)\.\s/.exec(title)?.[1]
    if (number === undefined)
      throw new Error(
        `Unable to parse step name step in '${title}'. All steps: ${JSON.stringify(cell.map((item) => item.str))}`,
      )
    if (Number(number) !== i + 1) console.warn(`Found incorrect numbered step '${number}' for step ${i + 1}.`)
    const body = cell.filter((item) => item.height < rules.titleHeight && rules.keepInBody(item))
    const image = imageRecord(picture, `step ${i + 1} on page 2`)
    steps.push({ short_desc: title, long_desc: concatText(body), ...(image ? { image } : {}) })
  }
  return steps
}

/** Steps from the step texts, the grid, the page's width and height and the step pictures. */
export type StepParser = (
  texts: readonly TextItem[],
  grid: Grid,
  pageWidth: number,
  pageHeight: number,
  pictures: readonly PaintedPicture[],
) => CardStep[]

/** One step per step picture; cells start 5 units before each row and column. */
export const parseStepsForNormalLtrRecipe: StepParser = (texts, grid, pageWidth, pageHeight, pictures) =>
  parseSteps(texts, grid, pageWidth, pageHeight, pictures, {
    count: pictures.length,
    endAtEmptyCell: false,
    inset: 5,
    minHeight: 8,
    titleHeight: 11,
    keepInBody: () => true,
  })

/** One step per grid cell up to the first empty one; the service's own mentions stay out of the step texts. */
export const parseStepsForFlippedRtlRecipe: StepParser = (texts, grid, pageWidth, pageHeight, pictures) =>
  parseSteps(texts, grid, pageWidth, pageHeight, pictures, {
    count: grid.rows.length * grid.columns.length,
    endAtEmptyCell: true,
    inset: 0,
    minHeight: -Infinity,
    titleHeight: 18,
    keepInBody: (item) => !item.str.toLowerCase().includes('plated'),
  })

// --- layouts

function title(front: CardPage, mid: number): string {
  const texts = front.texts.filter((item) => item.height > 20 && x(item) < mid)
  if (texts.length > 0) return concatText(texts)
  console.warn('Unable to find recipe name!')
  return 'unknown recipe'
}

function thumbnail(front: CardPage, mid: number): CardImage | undefined {
  return imageRecord(
    front.pictures.find((picture) => picture.width > mid),
    'the recipe on page 1',
  )
}

function lists(column: readonly TextItem[]) {
  const sections = listSections(column)
  return {
    ingredients: parseIngredients(sections.ingredients),
    requiredTools: parseRequiredTools(sections.tools),
    tips: parseRecipeTips(sections.tips),
  }
}

/** Lists left of x = 190, the step grid to their right. */
export function importNormalPlatedLtrRecipe(front: CardPage, back: CardPage): CardRecipe {
  const mid = front.view[2] / 2
  const subtitleTexts = front.texts.filter((item) => item.height > 10 && item.height < 20 && x(item) < mid)
  const subtitle = subtitleTexts.length > 0 ? concatText(subtitleTexts) : undefined
  const right = front.texts.filter((item) => x(item) > mid)
  const caloriesText = right.find((item) => CALORIES_REGEX.test(item.str))
  const timeText = right.find((item) => MINUTES_REGEX.test(item.str))
  const time = timeText && MINUTES_REGEX.exec(timeText.str)!
  const stepPictures = back.pictures.filter((p) => p.left > backPageLeftColumn && p.width > 100)
  const [, , pageWidth, pageHeight] = front.view
  const name = title(front, mid)
  return {
    name: subtitle ? `${name} ${subtitle}` : name,
    subtitle: '',
    description: concatText(right.filter((item) => item !== caloriesText && item !== timeText)),
    ...(caloriesText ? { calories: Number(CALORIES_REGEX.exec(caloriesText.str)![1]) } : {}),
    ...(time ? { estimatedTime: { min: Number(time[1]), max: Number(time[2]) } } : {}),
    ...lists(back.texts.filter((item) => x(item) < backPageLeftColumn)),
    steps: parseStepsForNormalLtrRecipe(
      back.texts.filter((item) => x(item) > backPageLeftColumn),
      detectGridDimensions(stepPictures),
      pageWidth,
      pageHeight,
      stepPictures,
    ),
    ...optional('thumbnail', thumbnail(front, mid)),
  }
}

/** The step grid left of x = 900, the lists to its right. */
export function importFlippedRtlRecipe(front: CardPage, back: CardPage): CardRecipe {
  const mid = front.view[2] / 2
  const left = front.texts.filter((item) => x(item) < mid)
  const caloriesText = left.find((item) => ALTERNATE_CALORIES_REGEX.test(item.str))
  const timeTexts = left.filter((item) => MINUTES_REGEX.test(item.str))
  const estimatedTime = { min: 0, max: 0 }
  for (const item of timeTexts) {
    const [, min, max] = MINUTES_REGEX.exec(item.str)!
    estimatedTime.min += Number(min)
    estimatedTime.max += Number(max)
  }
  const description = front.texts.filter(
    (item) => x(item) > mid && item.height >= 14 && item !== caloriesText && !timeTexts.includes(item),
  )
  const stepPictures = back.pictures.filter((p) => p.left < flippedBackPageRightColumn && p.width > 100)
  const [, , pageWidth, pageHeight] = front.view
  return {
    name: title(front, mid),
    subtitle: '',
    description: concatText(description),
    ...(caloriesText ? { calories: Number(ALTERNATE_CALORIES_REGEX.exec(caloriesText.str)![1]) } : {}),
    estimatedTime,
    ...lists(back.texts.filter((item) => x(item) > flippedBackPageRightColumn)),
    steps: parseStepsForFlippedRtlRecipe(
      back.texts.filter((item) => x(item) < flippedBackPageRightColumn),
      detectGridDimensions(stepPictures),
      pageWidth,
      pageHeight,
      stepPictures,
    ),
    ...optional('thumbnail', thumbnail(front, mid)),
  }
}

function optional<K extends string, V>(key: K, value: V | undefined): { [k in K]?: V } {
  return (value === undefined ? {} : { [key]: value }) as { [k in K]?: V }
}
