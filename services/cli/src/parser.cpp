// Parses the process's arguments against the definition. Long options only
// (plus the one-letter forms a definition asks for and -h/-V); a value follows
// as the next argument, unless that begins with "-", or after "="; options
// belong to the command level that defines them. Help and version requests
// come back as matches, never printed, and nothing here ends the process.
#include <glib.h>

#include <algorithm>
#include <limits>

#include "lw/cli/definition.hpp"
#include "lw/utf8.hpp"

namespace lw::cli {

namespace {

// Used as "no upper limit" for value counts and as the starting distance in similar.
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

// Flag takes no values; Single may occur once; Append may occur repeatedly and gathers every
// value.
enum class Kind { Flag, Single, Append };

// How the parser treats one definition argument.
struct Spec {
  const Arg* arg;
  Kind kind;
  uint64_t min_values;  // per occurrence
  uint64_t max_values;  // per occurrence, included
  bool positional;
};

// Kind comes first from `multiple`, then from takes_value or an index. Bounds default to exactly
// 1, and min/max take precedence over number_of_values. For example, min 2 alone gives
// 2..unbounded, max 3 alone gives 0..2, min 1 with max 3 gives 1..3, and number_of_values 2 gives
// 2..2.
Spec make_spec(const Arg& a) {
  Spec s{&a, Kind::Flag, 0, 0, a.index.has_value()};
  if (a.multiple) {
    s.kind = Kind::Append;
  } else if (a.takes_value || s.positional) {
    s.kind = Kind::Single;
  }
  // Flags take no values, whatever counts a definition gives them.
  if (s.kind == Kind::Flag) return s;
  s.min_values = s.max_values = 1;
  if (a.min_values || a.max_values) {
    s.min_values = a.min_values.value_or(0);
    if (!a.max_values) {
      s.max_values = kUnbounded;
    } else if (a.min_values) {
      s.max_values = *a.max_values;
    } else {
      // A bound given alone excludes itself.
      s.max_values = *a.max_values == 0 ? 0 : *a.max_values - 1;
    }
  } else if (a.number_of_values) {
    s.min_values = s.max_values = *a.number_of_values;
  }
  return s;
}

// The argument as error reports and help show it.
std::string display(const Spec& s) {
  const Arg& a = *s.arg;
  // Positionals show as "<src>", or "<files>..." when they append.
  if (s.positional) return "<" + a.name + ">" + (s.kind == Kind::Append ? "..." : "");
  std::string out = "--" + a.name;
  // With max 0 no value placeholder is shown. Otherwise the result is "--out <out>", "--out=<out>"
  // with require_equals, plus "..." when more than one value fits.
  if (s.kind == Kind::Flag || s.max_values == 0) return out;
  out += a.require_equals.value_or(false) ? "=<" : " <";
  out += a.name + ">";
  if (s.max_values > 1) out += "...";
  return out;
}

// rfind anchored at 0 only matches at the start, which makes this a prefix test.
bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Levenshtein distance kept in one row; `diag` holds the previous row's value at j-1. For example,
// "--hlep" against "--help" gives 2.
size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// The candidate a mistyped word most likely meant: one it begins, or one a
// couple of edits away.
std::optional<std::string> similar(const std::string& word, const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  size_t best_distance = kUnbounded;
  for (const auto& c : candidates) {
    size_t d = edit_distance(word, c);
    // A candidate is close if it begins with the word or lies within max(1, length/4) edits.
    // "--verbos" matches "--verbose" by prefix. "--hlep" is 2 edits from "--help", whose limit is
    // max(1, 6/4) = 1, so it is not close. The strict `<` keeps the first of equally near
    // candidates.
    bool close = (!word.empty() && starts_with(c, word.c_str())) || d <= std::max<size_t>(1, c.size() / 4);
    if (close && d < best_distance) best = c, best_distance = d;
  }
  return best;
}

const Config* find_subcommand(const Config& cmd, const std::string& name) {
  for (const auto& [n, c] : cmd.subcommands) {
    if (n == name) return &c;
  }
  return nullptr;
}

// Orders positional arguments by their places.
bool placed_before(const Spec& x, const Spec& y) { return *x.arg->index < *y.arg->index; }

struct Failure {
  std::string message;
  std::optional<std::string> tip = std::nullopt;
};

struct HelpRequest {
  const Config* command;
  std::vector<std::string> path;  // program name, then subcommand names
  bool long_form;
};

// The outcome of one command level: matches, a help or version request, or
// a failure already rendered as the error report.
struct Outcome {
  enum class What { Matches, Help, Version, Failed } what = What::Matches;
  Json matches;
  std::optional<HelpRequest> help;
  std::string report;
};

// Parses one command level. It keeps references to the command and the shared argument list, which
// must outlive it. specs_ follows the definition's arg order, and state_ runs parallel to it
// through slot().
class Level {
 public:
  Level(const Config& cmd, std::vector<std::string> path, const std::vector<std::string>& args)
      : cmd_(cmd), path_(std::move(path)), args_(args) {
    for (const auto& a : cmd.args) specs_.push_back(make_spec(a));
    std::vector<const Spec*> positionals;
    for (const auto& s : specs_) {
      if (s.positional) positionals.push_back(&s);
    }
    // The sort is stable, so positionals with equal indices keep definition order. The pointers
    // stay valid because specs_ is not resized after this point.
    std::stable_sort(positionals.begin(), positionals.end(),
                     [](const Spec* x, const Spec* y) { return placed_before(*x, *y); });
    positionals_ = std::move(positionals);
    state_.resize(specs_.size());
  }

  Outcome run(size_t i);

 private:
  struct State {
    uint64_t occurrences = 0;
    std::vector<std::string> values;
  };

  // Pointer arithmetic, valid only for a reference into specs_, not a copy.
  size_t slot(const Spec& s) const { return static_cast<size_t>(&s - specs_.data()); }
  bool given(const Spec& s) const { return state_[slot(s)].occurrences > 0; }
  template <class Pred>
  const Spec* find(Pred pred) const {
    auto it = std::find_if(specs_.begin(), specs_.end(), pred);
    return it == specs_.end() ? nullptr : &*it;
  }
  // Unlike by_long, this also finds positionals; validate looks names up here.
  const Spec* by_name(const std::string& name) const {
    return find([&](const Spec& s) { return s.arg->name == name; });
  }
  const Spec* by_long(const std::string& name) const {
    return find([&](const Spec& s) { return !s.positional && s.arg->name == name; });
  }
  const Spec* by_short(const std::string& c) const {
    return find([&](const Spec& s) { return !s.positional && s.arg->short_name == c; });
  }
  // The built-in help and version options yield to a definition's own.
  bool builtin_long(const std::string& name) const { return (name == "help" || name == "version") && !by_long(name); }
  bool builtin_short(const std::string& c) const { return (c == "h" || c == "V") && !by_short(c); }
  const Config* subcommand(const std::string& name) const { return find_subcommand(cmd_, name); }
  // True only when there are subcommands and none of them is itself named "help".
  bool has_help_subcommand() const { return !cmd_.subcommands.empty() && !subcommand("help"); }

  Outcome fail(Failure f) const;
  Outcome help(bool long_form) const {
    return Outcome{Outcome::What::Help, {}, HelpRequest{&cmd_, path_, long_form}, {}};
  }
  Outcome help_subcommand(size_t i) const;
  std::optional<Failure> occurrence(const Spec& s, std::optional<std::string> attached, size_t& i);
  std::optional<Failure> validate() const;
  Json matches() const;

  const Config& cmd_;
  std::vector<std::string> path_;
  const std::vector<std::string>& args_;
  std::vector<Spec> specs_;
  std::vector<const Spec*> positionals_;
  std::vector<State> state_;
};

const char* const kBadUtf8 = "invalid UTF-8 was detected in one or more arguments";

Failure unexpected_argument(const std::string& word, std::optional<std::string> tip = std::nullopt) {
  return Failure{"unexpected argument '" + word + "' found", std::move(tip)};
}

std::string usage_line(const Config& cmd, const std::vector<std::string>& path);

// Report shape: "error: ...", an optional "tip: ..." line, a blank line, then the usage line of
// this level and a pointer to --help.
Outcome Level::fail(Failure f) const {
  Outcome o;
  o.what = Outcome::What::Failed;
  o.report = "error: " + f.message + "\n";
  if (f.tip) o.report += "tip: " + *f.tip + "\n";
  o.report += "\nUsage: " + usage_line(cmd_, path_) + "\n\nFor more information, try '--help'.";
  return o;
}

std::optional<Failure> check_value(const Spec& s, const std::string& v) {
  // Without possible_values any value passes. Otherwise the tip lists the allowed values as 'a',
  // 'b'.
  if (!s.arg->possible_values) return std::nullopt;
  const auto& allowed = *s.arg->possible_values;
  if (std::find(allowed.begin(), allowed.end(), v) != allowed.end()) return std::nullopt;
  std::string list;
  for (const auto& a : allowed) list += (list.empty() ? "'" : ", '") + a + "'";
  return Failure{"invalid value '" + v + "' for '" + display(s) + "'", "possible values: " + list};
}

// One occurrence of an option; `attached` is the text after "=". Takes
// further values from the arguments after i, moving i past them.
std::optional<Failure> Level::occurrence(const Spec& s, std::optional<std::string> attached, size_t& i) {
  State& st = state_[slot(s)];
  // A flag with "=value" fails; otherwise it only counts the occurrence.
  if (s.kind == Kind::Flag) {
    if (attached) {
      return Failure{"unexpected value '" + *attached + "' for '" + display(s) + "' found; no more were expected"};
    }
    st.occurrences++;
    return std::nullopt;
  }
  if (s.kind == Kind::Single && st.occurrences > 0) {
    return Failure{"the argument '" + display(s) + "' cannot be used multiple times"};
  }
  std::vector<std::string> values;
  bool equals_only = s.arg->require_equals.value_or(false);
  // An attached value counts toward max_values. With require_equals, a missing attached value is
  // fatal only when at least one value is required.
  if (attached) {
    if (s.max_values == 0) {
      return Failure{"unexpected value '" + *attached + "' for '" + display(s) + "' found; no more were expected"};
    }
    values.push_back(std::move(*attached));
  } else if (equals_only && s.min_values > 0) {
    return Failure{"an equals sign is needed to give a value to '" + display(s) + "'"};
  }
  if (!equals_only) {
    // Takes following words greedily until max_values is reached or a word begins with "-". For
    // 1..3 values, "--files a b -x" takes a and b and moves i by 2. A "--" also stops it.
    while (values.size() < s.max_values && i + 1 < args_.size() && !starts_with(args_[i + 1], "-")) {
      if (!valid_utf8(args_[i + 1])) return Failure{kBadUtf8};
      values.push_back(args_[++i]);
    }
  }
  // Values are checked before anything is recorded, so a failed occurrence leaves state_
  // untouched.
  if (values.size() < s.min_values) {
    if (values.empty()) return Failure{"a value is required for '" + display(s) + "' but none was supplied"};
    return Failure{std::to_string(s.min_values) + " values are required for '" + display(s) + "' but only " +
                   std::to_string(values.size()) + " were supplied"};
  }
  for (const auto& v : values) {
    if (auto f = check_value(s, v)) return f;
  }
  st.occurrences++;
  for (auto& v : values) st.values.push_back(std::move(v));
  return std::nullopt;
}

// Walks the words after "help" as nested subcommands: "prog help run sub" asks for the long help
// of "run sub". An unknown word fails with the usage of the level reached so far.
Outcome Level::help_subcommand(size_t i) const {
  const Config* target = &cmd_;
  std::vector<std::string> path = path_;
  for (; i < args_.size(); ++i) {
    const std::string& word = args_[i];
    if (!valid_utf8(word)) return fail(Failure{kBadUtf8});
    const Config* next = find_subcommand(*target, word);
    if (!next) {
      Level at(*target, path, args_);
      return at.fail(starts_with(word, "-") ? unexpected_argument(word)
                                            : Failure{"unrecognized subcommand '" + word + "'"});
    }
    target = next;
    path.push_back(word);
  }
  return Outcome{Outcome::What::Help, {}, HelpRequest{target, path, true}, {}};
}

Outcome Level::run(size_t i) {
  bool options_done = false;
  // Option and subcommand names are collected once per level, as candidates for "similar" tips.
  std::vector<std::string> long_names;
  for (const auto& s : specs_) {
    if (!s.positional) long_names.push_back("--" + s.arg->name);
  }
  std::vector<std::string> sub_names;
  for (const auto& [n, c] : cmd_.subcommands) sub_names.push_back(n);
  size_t next_positional = 0;

  for (; i < args_.size(); ++i) {
    const std::string& word = args_[i];
    if (!valid_utf8(word)) return fail(Failure{kBadUtf8});

    // Only the first "--" ends option parsing; a later one is read as a positional value.
    if (!options_done && word == "--") {
      options_done = true;
      continue;
    }
    if (!options_done && starts_with(word, "--")) {
      size_t eq = word.find('=');
      // "--out=a=b" gives name "out" with attached "a=b", and "--out=" attaches an empty value.
      std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      std::optional<std::string> attached;
      if (eq != std::string::npos) attached = word.substr(eq + 1);
      // The definition's options are tried before the built-in help and version.
      if (const Spec* s = by_long(name)) {
        if (auto f = occurrence(*s, std::move(attached), i)) return fail(std::move(*f));
        continue;
      }
      if (builtin_long(name)) {
        if (attached) {
          return fail(
              Failure{"unexpected value '" + *attached + "' for '--" + name + "' found; no more were expected"});
        }
        if (name == "help") return help(true);
        return Outcome{Outcome::What::Version, {}, std::nullopt, {}};
      }
      auto near = similar("--" + name, long_names);
      return fail(
          unexpected_argument(word, near ? std::optional("a similar argument exists: '" + *near + "'") : std::nullopt));
    }
    // A lone "-" is not an option, so it falls through to positional handling.
    if (!options_done && word.size() > 1 && word[0] == '-') {
      // A cluster of one-letter options; a value-taking one ends it and
      // takes the rest (after an optional "=") as its value.
      size_t p = 1;
      while (p < word.size()) {
        const char* at = word.c_str() + p;
        // Steps one whole UTF-8 character (the word was validated above), so multi-byte short
        // names match.
        size_t len = static_cast<size_t>(g_utf8_next_char(at) - at);
        std::string c = word.substr(p, len);
        p += len;
        // Examples with flag v and value-taking o: "-vo=file" counts v, then gives o "file";
        // "-ofile" gives "file". "-v=x" sends "x" to the flag and fails, and a bare "-o" takes its
        // value from the next words.
        bool equals = p < word.size() && word[p] == '=';
        if (const Spec* s = by_short(c)) {
          if (s->kind == Kind::Flag && !equals) {
            if (auto f = occurrence(*s, std::nullopt, i)) return fail(std::move(*f));
            continue;
          }
          std::optional<std::string> rest;
          if (p < word.size()) rest = word.substr(equals ? p + 1 : p);
          if (auto f = occurrence(*s, std::move(rest), i)) return fail(std::move(*f));
          break;
        }
        if (builtin_short(c)) {
          if (c == "h") return help(false);
          return Outcome{Outcome::What::Version, {}, std::nullopt, {}};
        }
        // One unknown letter fails the whole word, naming only that letter.
        return fail(unexpected_argument("-" + c));
      }
      continue;
    }

    // A word that is no option: a subcommand, a positional value, or a
    // mistake.
    if (!options_done) {
      // All remaining words go to the child level. This level then validates its own arguments and
      // nests the child's matches under "subcommand".
      if (const Config* sub = subcommand(word)) {
        std::vector<std::string> path = path_;
        path.push_back(word);
        Level child(*sub, std::move(path), args_);
        Outcome o = child.run(i + 1);
        if (o.what != Outcome::What::Matches) return o;
        if (auto f = validate()) return fail(std::move(*f));
        Json m = matches();
        m["subcommand"] = Json{{"name", word}, {"matches", std::move(o.matches)}};
        return Outcome{Outcome::What::Matches, std::move(m), std::nullopt, {}};
      }
      if (word == "help" && has_help_subcommand()) return help_subcommand(i + 1);
    }
    // Filled Single positionals are skipped, while an Append one stays current and absorbs the
    // rest. With src at index 1 and appending files at index 2, "a b c" gives src = a and files =
    // [b, c].
    while (next_positional < positionals_.size() && positionals_[next_positional]->kind == Kind::Single &&
           given(*positionals_[next_positional])) {
      ++next_positional;
    }
    if (next_positional < positionals_.size()) {
      const Spec& s = *positionals_[next_positional];
      // Each positional word is one occurrence holding one value; value-count bounds are not
      // applied here.
      if (auto f = check_value(s, word)) return fail(std::move(*f));
      State& st = state_[slot(s)];
      st.values.push_back(word);
      st.occurrences++;
      continue;
    }
    // With subcommands defined, a stray word is reported as a mistyped subcommand, "help" included
    // as a candidate. After "--" it is an unexpected argument.
    if (!options_done && !cmd_.subcommands.empty()) {
      if (has_help_subcommand()) sub_names.push_back("help");
      auto near = similar(word, sub_names);
      return fail(Failure{"unrecognized subcommand '" + word + "'",
                          near ? std::optional("a similar subcommand exists: '" + *near + "'") : std::nullopt});
    }
    return fail(unexpected_argument(word));
  }

  // Cross-argument rules run only after every word of this level is consumed.
  if (auto f = validate()) return fail(std::move(*f));
  return Outcome{Outcome::What::Matches, matches(), std::nullopt, {}};
}

// The checks between arguments, once the level's arguments are read.
std::optional<Failure> Level::validate() const {
  auto is_given = [this](const std::string& name) {
    const Spec* s = by_name(name);
    return s && given(*s);
  };
  auto shown = [this](const std::string& name) {
    const Spec* s = by_name(name);
    return s ? display(*s) : name;
  };
  auto has_value = [this](const Spec& s, const std::string& v) {
    const auto& vs = state_[slot(s)].values;
    return std::find(vs.begin(), vs.end(), v) != vs.end();
  };

  // Conflicts are checked first, and only the first one found is reported. conflicts_with goes
  // ahead of conflicts_with_all, and an argument naming itself is ignored.
  for (const auto& s : specs_) {
    if (!given(s)) continue;
    std::vector<std::string> conflicts = s.arg->conflicts_with_all.value_or(std::vector<std::string>{});
    if (s.arg->conflicts_with) conflicts.insert(conflicts.begin(), *s.arg->conflicts_with);
    for (const auto& other : conflicts) {
      if (other != s.arg->name && is_given(other)) {
        return Failure{"the argument '" + display(s) + "' cannot be used with '" + shown(other) + "'"};
      }
    }
  }

  // Collected in the order found, without duplicates. A name the definition lacks is never given,
  // so it is always reported, shown by its bare name.
  std::vector<std::string> missing;
  auto need = [&](const std::string& name) {
    if (!is_given(name) && std::find(missing.begin(), missing.end(), name) == missing.end()) missing.push_back(name);
  };
  for (const auto& s : specs_) {
    const Arg& a = *s.arg;
    if (given(s)) {
      if (a.requires_arg) need(*a.requires_arg);
      for (const auto& r : a.requires_all.value_or(std::vector<std::string>{})) need(r);
      if (a.requires_if && has_value(s, a.requires_if->first)) need(a.requires_if->second);
      continue;
    }
    // An empty unless-list neither makes the argument required nor excuses it.
    bool unless_any = a.required_unless_present_any && !a.required_unless_present_any->empty();
    bool unless_all = a.required_unless_present_all && !a.required_unless_present_all->empty();
    bool required = a.required || a.required_unless_present || unless_any || unless_all;
    if (a.required_unless_present && is_given(*a.required_unless_present)) required = false;
    if (unless_any &&
        std::any_of(a.required_unless_present_any->begin(), a.required_unless_present_any->end(), is_given)) {
      required = false;
    }
    if (unless_all &&
        std::all_of(a.required_unless_present_all->begin(), a.required_unless_present_all->end(), is_given)) {
      required = false;
    }
    // required_if_eq can force the requirement even when an unless rule cleared it.
    if (a.required_if_eq) {
      const Spec* other = by_name(a.required_if_eq->first);
      if (other && has_value(*other, a.required_if_eq->second)) required = true;
    }
    if (required) need(a.name);
  }
  if (missing.empty()) return std::nullopt;
  std::string msg = "the following required arguments were not provided:";
  for (const auto& m : missing) msg += "\n  " + shown(m);
  return Failure{msg};
}

// A value-taking single argument reports its first value with a count of at most 1. A multiple one
// reports every value and counts values, not occurrences: "--f a b --f c" gives [a, b, c] and 3.
Json Level::matches() const {
  Json args = Json::object();
  for (const auto& s : specs_) {
    const State& st = state_[slot(s)];
    const Arg& a = *s.arg;
    Json value;
    uint64_t count = st.occurrences;
    if (!a.takes_value) {
      // Read as a flag, also when the parser collected values for it.
      value = st.occurrences > 0;
    } else if (!a.multiple) {
      if (!st.values.empty()) value = st.values.front();
      count = st.occurrences > 0 ? 1 : 0;
    } else {
      if (st.occurrences > 0) value = st.values;
      count = st.values.size();
    }
    // Counts are reported as 8-bit numbers, so they stop at 255.
    args[a.name] = Json{{"value", std::move(value)}, {"occurrences", std::min<uint64_t>(count, 255)}};
  }
  // The parent level fills "subcommand" in run after its child succeeds.
  return Json{{"args", std::move(args)}, {"subcommand", nullptr}};
}

// ---- help ----

std::string usage_line(const Config& cmd, const std::vector<std::string>& path) {
  std::string out;
  for (const auto& p : path) out += (out.empty() ? "" : " ") + p;
  out += " [OPTIONS]";
  std::vector<Spec> positionals;
  for (const auto& a : cmd.args) {
    Spec s = make_spec(a);
    if (s.positional) {
      positionals.push_back(s);
    } else if (a.required) {
      out += " " + display(s);
    }
  }
  std::stable_sort(positionals.begin(), positionals.end(), placed_before);
  for (const auto& s : positionals) {
    std::string name = s.arg->name + (s.kind == Kind::Append ? "..." : "");
    out += s.arg->required ? " <" + name + ">" : " [" + name + "]";
  }
  if (!cmd.subcommands.empty()) out += " [COMMAND]";
  return out;
}

// Two columns: names padded to the widest, then their text.
void table(std::string& out, const char* heading, const std::vector<std::pair<std::string, std::string>>& rows) {
  // The padding of width - name.size() + 2 spaces aligns the texts two columns past the widest
  // name. Rows without text get no padding.
  if (rows.empty()) return;
  size_t width = 0;
  for (const auto& [name, text] : rows) width = std::max(width, name.size());
  out += std::string("\n") + heading + ":\n";
  for (const auto& [name, text] : rows) {
    std::string line = "  " + name;
    if (!text.empty()) line += std::string(width - name.size() + 2, ' ') + text;
    out += line + "\n";
  }
}

std::string render_help(const HelpRequest& req) {
  const Config& cmd = *req.command;
  // The long form prefers the full text and falls back to the brief one; the short form never uses
  // the full text.
  auto pick = [&](const std::optional<std::string>& brief, const std::optional<std::string>& full) {
    if (req.long_form && full) return *full;
    return brief.value_or(std::string());
  };
  std::string out;
  if (cmd.before_help) out += *cmd.before_help + "\n\n";
  std::string about = pick(cmd.description, cmd.long_description);
  if (!about.empty()) out += about + "\n\n";
  out += "Usage: " + usage_line(cmd, req.path) + "\n";

  std::vector<std::pair<std::string, std::string>> commands, positionals, options;
  for (const auto& [name, sub] : cmd.subcommands) commands.emplace_back(name, sub.description.value_or(""));
  // Mirrors builtin_long and builtin_short: an own --help removes the built-in row, and an own -h
  // leaves it as "--help" only.
  bool own_help = false, own_h = false, own_version = false, own_v = false;
  for (const auto& a : cmd.args) {
    Spec s = make_spec(a);
    std::string text = pick(a.description, a.long_description);
    if (s.positional) {
      positionals.emplace_back(display(s), text);
      continue;
    }
    own_help |= a.name == "help";
    own_version |= a.name == "version";
    own_h |= a.short_name == "h";
    own_v |= a.short_name == "V";
    options.emplace_back((a.short_name ? "-" + *a.short_name + ", " : "    ") + display(s), text);
  }
  if (!cmd.subcommands.empty() &&
      std::none_of(cmd.subcommands.begin(), cmd.subcommands.end(), [](const auto& s) { return s.name == "help"; })) {
    // Shown on the same condition as has_help_subcommand.
    commands.emplace_back("help", "Show the help of this command or of the given subcommand");
  }
  if (!own_help) options.emplace_back(own_h ? "    --help" : "-h, --help", "Show this help");
  if (!own_version) options.emplace_back(own_v ? "    --version" : "-V, --version", "Show the version");
  table(out, "Commands", commands);
  table(out, "Arguments", positionals);
  table(out, "Options", options);
  if (cmd.after_help) out += "\n" + *cmd.after_help + "\n";
  return out;
}

}  // namespace

// The first element of args is the program path and is skipped by run(1). A help request turns
// into matches whose "help" value holds the rendered text. A version request turns into a null
// "version" value. A failure becomes an Error carrying the whole report.
Result<Json> parse_matches(const Config& definition, const std::vector<std::string>& args) {
  // The program's file name names it in usage lines.
  std::string program = "ladlewise";
  // When args is empty or the first element is empty, the default program name is kept.
  if (!args.empty() && !args.front().empty()) {
    gchar* base = g_path_get_basename(args.front().c_str());
    program = base;
    g_free(base);
  }
  Level top(definition, {program}, args);
  Outcome o = top.run(1);
  switch (o.what) {
    case Outcome::What::Matches: return o.matches;
    case Outcome::What::Help:
      return Json{{"args", {{"help", {{"value", render_help(*o.help)}, {"occurrences", 0}}}}}, {"subcommand", nullptr}};
    case Outcome::What::Version:
      return Json{{"args", {{"version", {{"value", nullptr}, {"occurrences", 0}}}}}, {"subcommand", nullptr}};
    case Outcome::What::Failed: break;
  }
  return Error{"failed to parse arguments: " + o.report};
}

}  // namespace lw::cli
