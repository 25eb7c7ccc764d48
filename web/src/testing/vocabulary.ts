// Kitchen words for generated recipe databases.

export const MAIN_INGREDIENTS = [
  'chicken', 'chicken thigh', 'beef', 'ground beef', 'pork chop', 'pork tenderloin', 'salmon', 'cod',
  'shrimp', 'tofu', 'tempeh', 'chickpea', 'black bean', 'lentil', 'turkey', 'lamb', 'steak', 'halibut',
  'mushroom', 'eggplant', 'cauliflower', 'sweet potato', 'butternut squash', 'zucchini', 'farro',
  'gnocchi', 'orzo', 'rigatoni', 'linguine', 'ramen noodle', 'arborio rice', 'quinoa', 'polenta',
]

export const PRODUCE = [
  'garlic', 'shallot', 'red onion', 'yellow onion', 'scallion', 'ginger', 'lemon', 'lime', 'orange',
  'carrot', 'celery', 'bell pepper', 'poblano pepper', 'jalapeño', 'tomato', 'cherry tomato', 'cucumber',
  'spinach', 'kale', 'arugula', 'romaine lettuce', 'bok choy', 'broccoli', 'green bean', 'haricot verts',
  'snap pea', 'asparagus', 'brussels sprout', 'radish', 'fennel', 'avocado', 'corn', 'potato',
  'fingerling potato', 'cilantro', 'parsley', 'basil', 'mint', 'dill', 'thyme', 'rosemary', 'sage',
  'chive', 'apple', 'pear', 'fig', 'date', 'pomegranate', 'cabbage', 'leek', 'beet', 'parsnip',
]

export const PANTRY = [
  'olive oil', 'vegetable oil', 'sesame oil', 'butter', 'sour cream', 'greek yogurt', 'heavy cream',
  'parmesan', 'feta', 'mozzarella', 'cheddar', 'goat cheese', 'ricotta', 'egg', 'milk', 'flour',
  'panko breadcrumbs', 'soy sauce', 'fish sauce', 'rice vinegar', 'red wine vinegar', 'balsamic vinegar',
  'dijon mustard', 'honey', 'maple syrup', 'brown sugar', 'sriracha', 'gochujang', 'miso paste',
  'tahini', 'peanut butter', 'coconut milk', 'chicken stock', 'vegetable stock', 'tomato paste',
  'crushed tomatoes', 'smoked paprika', 'cumin', 'chili flakes', 'curry powder', 'garam masala',
  'oregano', 'za\'atar', 'sumac', 'black pepper', 'kosher salt', 'sesame seeds', 'pine nuts', 'almonds',
  'walnuts', 'pecans', 'capers', 'kalamata olives', 'raisins', 'pita', 'tortilla', 'naan', 'brioche bun',
]

export const TOOLS = [
  'large pan', 'medium pot', 'small pot', 'baking sheet', 'mixing bowl', 'small bowl', 'whisk',
  'strainer', 'grater', 'peeler', 'paper towels', 'aluminum foil', 'parchment paper', 'cutting board',
  'chef\'s knife', 'wooden spoon', 'spatula', 'tongs', 'blender', 'food processor', 'baking dish',
  'cast iron skillet', 'dutch oven', 'colander', 'measuring cups', 'zester', 'mortar and pestle',
]

export const ADJECTIVES = [
  'Crispy', 'Smoky', 'Spicy', 'Creamy', 'Zesty', 'Herbed', 'Roasted', 'Seared', 'Glazed', 'Charred',
  'Braised', 'Grilled', 'Golden', 'Tangy', 'Hearty', 'Sticky', 'Garlicky', 'Lemony', 'Caramelized',
  'Pan-Fried', 'Sheet-Pan', 'One-Pot', 'Weeknight', 'Rustic', 'Sunday', 'Summer', 'Autumn', 'Winter',
]

export const DISHES = [
  'Tacos', 'Stew', 'Curry', 'Bowls', 'Salad', 'Skillet', 'Stir-Fry', 'Risotto', 'Pasta', 'Flatbreads',
  'Burgers', 'Sandwiches', 'Soup', 'Chili', 'Fried Rice', 'Noodles', 'Gratin', 'Hash', 'Frittata',
  'Kebabs', 'Quesadillas', 'Enchiladas', 'Pilaf', 'Tagine', 'Wraps', 'Lettuce Cups', 'Meatballs',
]

export const STEP_TITLES = [
  'Prepare the ingredients', 'Cook the grains', 'Make the sauce', 'Sear the protein', 'Roast the vegetables',
  'Toast the spices', 'Marinate', 'Make the dressing', 'Simmer the stew', 'Assemble the bowls',
  'Finish and serve', 'Quick-pickle the onion', 'Boil the pasta', 'Crisp the topping', 'Plate your dish',
]

export const VERBS = [
  'Heat', 'Toss', 'Stir', 'Whisk', 'Sear', 'Roast', 'Simmer', 'Sauté', 'Season', 'Combine', 'Fold',
  'Drizzle', 'Bake', 'Grill', 'Boil', 'Blanch', 'Brown', 'Cook', 'Mash', 'Chop', 'Slice', 'Mince',
]

export const DONENESS = [
  'golden brown', 'tender', 'softened', 'fragrant', 'slightly charred', 'cooked through',
  'crisp-tender', 'reduced by half', 'thickened', 'bubbling', 'just wilted', 'lightly caramelized',
]

export const TIP_TEMPLATES = [
  'Don\'t overcrowd the pan so the {0} browns evenly.',
  'If you like it spicy, add more {0}.',
  'Swap the {0} for {1} if that is what you have on hand.',
  'Pat the {0} dry before cooking for a better sear.',
  'Leftovers keep for up to 3 days in the fridge; reheat gently with a splash of {0}.',
  'Save a little of the {0} to garnish right before serving.',
  'For a richer sauce, stir in an extra knob of {0} at the end.',
  'Zest the {0} before you juice it.',
]

export const DESCRIPTION_TEMPLATES = [
  'A {0} take on a classic, with {1} and {2} ready in {3} minutes.',
  'Weeknight-friendly and full of flavor: {1} meets {2} in this {0} favorite.',
  'This {0} dish pairs {1} with a bright sauce of {2}.',
  'Comfort food with a twist, built around {1}, {2} and plenty of herbs.',
]
