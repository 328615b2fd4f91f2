#include "internal/render.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "internal/read_back.h"
#include "utils/ssha.h"
#include "utils/text.h"
#include "utils/yaml_scalar.h"

namespace {

// Latin-1 makes every byte one character: "[^}]" then matches any byte but "}",
// and text that is not UTF-8 passes through unchanged.
re2::RE2::Options byteOptions() {
  re2::RE2::Options options;
  options.set_encoding(re2::RE2::Options::EncodingLatin1);
  return options;
}

// Length of the character that starts `text`: a whole UTF-8 sequence when one
// stands there, else one byte.
size_t firstCharLength(std::string_view text) {
  size_t length;
  decodeRune(text, length);
  return length;
}

// One placeholder of the input.
struct Placeholder {
  size_t begin, end;                 // where it stands in the input
  std::string name;                  // its variable
  std::string_view fallback;         // its default without the first character
  std::optional<std::string> value;  // the variable's value (hashed after "{SSHA}"), when set
};

// Where a stretch of a line stands in YAML.
enum class Place {
  Plain,         // an unquoted block value, "key: here" or "- here"
  FlowItem,      // an unquoted item of "[ here ]"
  DoubleQuoted,  // "here"
  SingleQuoted,  // 'here'
  Raw,           // a line of a block of text, or a comment: YAML keeps it as it is
};

// A stretch of one line that YAML reads as one scalar (or keeps as it is), with
// the placeholders inside it.
struct Unit {
  size_t begin, end;
  Place place;
};

// A default of a switch, count, port or size, whose variable keeps YAML's type.
bool isTypedDefault(std::string_view fallback) {
  return fallback == "true" || fallback == "false" ||
         (!fallback.empty() && fallback[0] >= '0' && fallback[0] <= '9');
}

// `value` escaped for the inside of double quotes.
std::string escapedForDoubleQuotes(std::string_view value) {
  std::string quoted = quote(value);
  return quoted.substr(1, quoted.size() - 2);
}

// `value` escaped for the inside of single quotes.
std::string escapedForSingleQuotes(std::string_view value) {
  std::string escaped;
  for (char c : value) escaped += c == '\'' ? "''" : std::string(1, c);
  return escaped;
}

// The input's placeholders from left to right, each with its variable's value.
Result<std::vector<Placeholder>> findPlaceholders(std::string_view input, const EnvTable& envs) {
  const re2::StringPiece text(input.data(), input.size());
  re2::StringPiece groups[3];
  std::vector<Placeholder> found;
  size_t position = 0;
  while (varPattern().Match(text, position, text.size(), re2::RE2::UNANCHORED, groups, 3)) {
    Placeholder p;
    p.begin = static_cast<size_t>(groups[0].data() - text.data());
    p.end = p.begin + groups[0].size();
    p.name.assign(groups[1].data(), groups[1].size());
    std::string_view fallback(groups[2].data(), groups[2].size());
    p.fallback = fallback.substr(firstCharLength(fallback));
    auto set = envs.find(p.name);
    if (set != envs.end() && !set->second.empty()) {
      p.value = set->second;
      if (p.begin >= 6 && input.substr(p.begin - 6, 6) == "{SSHA}") {
        auto hashed = sshaHash(*p.value);
        if (hashed.error) return {{}, Error{p.name + ": " + hashed.error->text}};
        p.value = hashed.value;
      }
    }
    position = p.end;
    found.push_back(std::move(p));
  }
  return {std::move(found), std::nullopt};
}

// Renders the input line by line. Each line is cut into units by a small reading
// of YAML's layout (keys, "- " entries, quotes, flow collections, comments, blocks
// of text), with placeholders read as opaque stretches of text.
class Renderer {
 public:
  Renderer(std::string_view input, std::vector<Placeholder> placeholders)
      : input_(input), placeholders_(std::move(placeholders)) {}

  Result<std::string> run() {
    size_t start = 0;
    while (start < input_.size()) {
      size_t end = lineEnd(start);
      if (auto error = renderLine(start, end)) return {"", error};
      if (end < input_.size()) out_ += '\n';
      start = end + 1;
    }
    if (!expectations_.empty()) {
      if (auto error = readBack(out_, expectations_)) return {"", error};
    }
    return {std::move(out_), std::nullopt};
  }

 private:
  // The line feed that ends the line beginning at `start`, placeholders that run
  // over line feeds included (or the end of the input).
  size_t lineEnd(size_t start) const {
    size_t end = input_.find('\n', start);
    for (const auto& p : placeholders_) {
      if (end == std::string_view::npos) break;
      if (p.begin < end && p.end > end) end = input_.find('\n', p.end);
    }
    return end == std::string_view::npos ? input_.size() : end;
  }

  // The placeholder that begins at `at`, or nullptr.
  const Placeholder* placeholderAt(size_t at) const {
    auto it = std::lower_bound(placeholders_.begin(), placeholders_.end(), at,
                               [](const Placeholder& p, size_t pos) { return p.begin < pos; });
    return it != placeholders_.end() && it->begin == at ? &*it : nullptr;
  }

  bool hasPlaceholder(size_t begin, size_t end) const {
    for (const auto& p : placeholders_) {
      if (p.begin >= begin && p.begin < end) return true;
    }
    return false;
  }

  bool isBlank(size_t at) const { return input_[at] == ' ' || input_[at] == '\t'; }

  size_t skipSpaces(size_t at, size_t end) const {
    while (at < end && input_[at] == ' ') ++at;
    return at;
  }

  void addRaw(size_t begin, size_t end, std::vector<Unit>& units) const {
    if (hasPlaceholder(begin, end)) units.push_back({begin, end, Place::Raw});
  }

  // Past the closing quote of the quoted scalar that begins at `at`.
  size_t quotedEnd(size_t at, size_t end) const {
    const char quoteChar = input_[at];
    for (size_t i = at + 1; i < end; ++i) {
      if (const Placeholder* p = placeholderAt(i)) {
        i = p->end - 1;
      } else if (quoteChar == '"' && input_[i] == '\\') {
        ++i;
      } else if (input_[i] == quoteChar) {
        if (quoteChar == '\'' && i + 1 < end && input_[i + 1] == '\'') {
          ++i;
        } else {
          return i + 1;
        }
      }
    }
    return end;
  }

  void addQuoted(size_t at, size_t closed, std::vector<Unit>& units) const {
    units.push_back({at, closed, input_[at] == '"' ? Place::DoubleQuoted : Place::SingleQuoted});
  }

  // An unquoted scalar from `at` up to a character of `stops` or a comment;
  // returns where it stopped.
  size_t addPlain(size_t at, size_t end, std::string_view stops, Place place,
                  std::vector<Unit>& units) const {
    size_t last = at, i = at;
    while (i < end) {
      if (const Placeholder* p = placeholderAt(i)) {
        i = last = p->end;
        continue;
      }
      if (stops.find(input_[i]) != std::string_view::npos) break;
      if (input_[i] == '#' && i > at && isBlank(i - 1)) break;
      if (!isBlank(i)) last = i + 1;
      ++i;
    }
    units.push_back({at, last, place});
    return i;
  }

  // The items of the flow collection that begins at `at`, then the rest of the line.
  void addFlow(size_t at, size_t end, std::vector<Unit>& units) const {
    int depth = 0;
    size_t i = at;
    while (i < end) {
      char c = input_[i];
      if (placeholderAt(i) == nullptr) {
        if (c == '[' || c == '{') {
          ++depth, ++i;
          continue;
        }
        if (c == ']' || c == '}') {
          ++i;
          if (--depth == 0) break;
          continue;
        }
        if (c == ',' || c == ' ') {
          ++i;
          continue;
        }
        if (c == '"' || c == '\'') {
          size_t closed = quotedEnd(i, end);
          addQuoted(i, closed, units);
          i = closed;
          continue;
        }
      }
      i = addPlain(i, end, ",]}", Place::FlowItem, units);
    }
    addRaw(i, end, units);
  }

  // Cuts the line [start, end) into units; follows blocks of text across lines.
  void scanLine(size_t start, size_t end, std::vector<Unit>& units) {
    size_t i = skipSpaces(start, end);
    indent_ = i - start;
    if (block_) {
      if (i == end || indent_ > block_->keyIndent) {
        if (i < end && !block_->contentIndent) block_->contentIndent = indent_;
        addRaw(i, end, units);
        return;
      }
      block_.reset();
    }
    if (i == end) return;
    if (input_[i] == '#') return addRaw(i, end, units);
    while (i + 1 < end && input_[i] == '-' && input_[i + 1] == ' ' && !placeholderAt(i))
      i = skipSpaces(i + 2, end);
    for (size_t j = i; j < end && !placeholderAt(j); ++j) {
      if (input_[j] == '#' && j > i && isBlank(j - 1)) break;
      if (input_[j] == ':' && (j + 1 == end || input_[j + 1] == ' ')) {
        i = skipSpaces(j + 1, end);
        break;
      }
    }
    if (i == end) return;
    if (!placeholderAt(i)) {
      char c = input_[i];
      if (c == '"' || c == '\'') {
        size_t closed = quotedEnd(i, end);
        addQuoted(i, closed, units);
        return addRaw(closed, end, units);
      }
      if (c == '[' || c == '{') return addFlow(i, end, units);
      if (c == '|' || c == '>') {
        block_ = Block{indent_, 0, lineCount()};
        return addRaw(i + 1, end, units);
      }
      if (c == '#') return addRaw(i, end, units);
    }
    size_t stopped = addPlain(i, end, "", Place::Plain, units);
    addRaw(stopped, end, units);
  }

  // The text of [begin, end) with each placeholder replaced: a set one by `form`
  // of its value, the others by their defaults.
  template <class Form>
  std::string substituted(size_t begin, size_t end, Form form) const {
    std::string text;
    size_t at = begin;
    for (const auto& p : placeholders_) {
      if (p.begin < begin || p.begin >= end) continue;
      text.append(input_.substr(at, p.begin - at));
      text += p.value ? form(*p.value) : std::string(p.fallback);
      at = p.end;
    }
    text.append(input_.substr(at, end - at));
    return text;
  }

  size_t lineCount() const {
    return static_cast<size_t>(std::count(out_.begin(), out_.end(), '\n'));
  }

  // Writes one unit; refuses a value no form can carry there.
  Status renderUnit(const Unit& unit, size_t scalarsOnLine) {
    std::vector<const Placeholder*> inside, set;
    for (const auto& p : placeholders_) {
      if (p.begin < unit.begin || p.begin >= unit.end) continue;
      inside.push_back(&p);
      if (p.value) set.push_back(&p);
    }
    auto raw = [](const std::string& value) { return value; };
    if (set.empty()) {
      out_ += substituted(unit.begin, unit.end, raw);
      return std::nullopt;
    }
    const std::string& name = set.front()->name;
    for (const Placeholder* p : set) {
      if (!isUtf8(*p->value)) return Error{p->name + ": the value is not UTF-8 text"};
    }
    const size_t line = lineCount();
    switch (unit.place) {
      case Place::Plain:
      case Place::FlowItem: {
        std::string text = substituted(unit.begin, unit.end, raw);
        const bool typed = unit.place == Place::Plain && inside.size() == 1 &&
                           inside[0]->begin == unit.begin && inside[0]->end == unit.end &&
                           isTypedDefault(inside[0]->fallback);
        const ScalarPlace place =
            unit.place == Place::Plain ? ScalarPlace::Block : ScalarPlace::Flow;
        const bool plain = isPlainScalar(text, place) && (typed || plainReadsAsString(text));
        out_ += plain ? text : quote(text);
        expect(line, name, text, typed ? Expectation::Kind::Typed : Expectation::Kind::Text,
               scalarsOnLine);
        return std::nullopt;
      }
      case Place::DoubleQuoted:
      case Place::SingleQuoted: {
        const bool doubled = unit.place == Place::DoubleQuoted;
        for (const Placeholder* p : set) {
          if (!doubled && !fitsOnOneLine(*p->value))
            return Error{p->name + ": a line break or control character cannot stand in the " +
                         "single quotes at " + lineText(line)};
        }
        out_ += doubled ? substituted(unit.begin, unit.end, escapedForDoubleQuotes)
                        : substituted(unit.begin, unit.end, escapedForSingleQuotes);
        const bool closed =
            unit.end - unit.begin >= 2 && input_[unit.end - 1] == input_[unit.begin];
        expect(line, name, substituted(unit.begin + 1, unit.end - (closed ? 1 : 0), raw),
               Expectation::Kind::Text, scalarsOnLine);
        return std::nullopt;
      }
      case Place::Raw: {
        for (const Placeholder* p : set) {
          if (!fitsOnOneLine(*p->value))
            return Error{p->name + ": a line break or control character cannot stand in the " +
                         (block_ ? "block of text" : "comment") + " at " + lineText(line)};
        }
        std::string text = substituted(unit.begin, unit.end, raw);
        out_ += text;
        if (block_) {
          const size_t deeper =
              indent_ > block_->contentIndent ? indent_ - block_->contentIndent : 0;
          expect(block_->outputLine, name, std::string(deeper, ' ') + text,
                 Expectation::Kind::BlockLine, 1);
        }
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  static std::string lineText(size_t line) {
    return "line " + std::to_string(line + 1) + " of the values file";
  }

  void expect(size_t line, const std::string& name, std::string text, Expectation::Kind kind,
              size_t scalarsOnLine) {
    expectations_.push_back({line, name, std::move(text), kind, scalarsOnLine});
  }

  Status renderLine(size_t start, size_t end) {
    std::vector<Unit> units;
    scanLine(start, end, units);
    size_t scalars = static_cast<size_t>(std::count_if(
        units.begin(), units.end(), [](const Unit& u) { return u.place != Place::Raw; }));
    size_t at = start;
    for (const auto& unit : units) {
      out_.append(input_.substr(at, unit.begin - at));
      if (auto error = renderUnit(unit, scalars)) return error;
      at = unit.end;
    }
    out_.append(input_.substr(at, end - at));
    return std::nullopt;
  }

  // The block of text ("key: |") being read.
  struct Block {
    size_t keyIndent;      // indentation of its key line
    size_t contentIndent;  // indentation of its first line, 0 until one is read
    size_t outputLine;     // output line of its key line
  };

  std::string_view input_;
  std::vector<Placeholder> placeholders_;
  std::string out_;
  std::vector<Expectation> expectations_;
  std::optional<Block> block_;
  size_t indent_ = 0;  // indentation of the line being read
};

}  // namespace

const re2::RE2& varPattern() {
  static const re2::RE2 pattern(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)[:-]([^}]+)\})", byteOptions());
  return pattern;
}

Result<std::string> renderTemplate(std::string_view input, const EnvTable& envs) {
  auto placeholders = findPlaceholders(input, envs);
  if (placeholders.error) return {"", placeholders.error};
  return Renderer(input, std::move(placeholders.value)).run();
}
