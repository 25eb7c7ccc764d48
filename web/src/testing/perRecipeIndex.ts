// The index statement as first written: a lookup of the tips, steps and
// ingredients per recipe. Quadratic in the size of the attached database, so
// the store no longer uses it; tests and benchmarks keep it as the reference
// for which rows a build must give.
export function perRecipeIndexStatement(iddatabase: number): string {
  return `INSERT INTO recipes_index
SELECT
  r.idrecipe AS idrecipe,
  ${iddatabase} AS iddatabase,
  r.name AS name,
  COALESCE(r.subtitle, '') || ' ' || COALESCE(r.description, '') || ' ' ||
  (SELECT GROUP_CONCAT(tips.tip, ' ') FROM (SELECT tip, idrecipe FROM secondary.recipe_tips UNION SELECT ' ' AS tip, r.idrecipe AS idrecipe) AS tips WHERE idrecipe = r.idrecipe GROUP BY idrecipe) || ' ' ||
  (SELECT GROUP_CONCAT(steps.long_desc, ' ') FROM (SELECT long_desc, idrecipe FROM secondary.recipe_steps UNION SELECT ' ' AS long_desc, r.idrecipe AS idrecipe) AS steps WHERE idrecipe = r.idrecipe GROUP BY idrecipe) AS recipe_text,
  (SELECT GROUP_CONCAT(ing.name, ' ') FROM secondary.recipe_ingredients AS r_ing LEFT JOIN secondary.ingredients ing ON ing.idingredient = r_ing.idingredient WHERE idrecipe = r.idrecipe GROUP BY idrecipe) AS ingredients
FROM secondary.recipes AS r`
}
