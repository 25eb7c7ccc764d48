// The page's entry. Views are mounted here once the start-up lands.
export {}
