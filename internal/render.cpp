#include "internal/render.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "internal/read_back.h"
#include "internal/template_layout.h"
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

// The prefix of a hashed LDAP password: a placeholder right after it takes the
// hash of its value.
constexpr std::string_view kSshaPrefix = "{SSHA}";

// One placeholder of the input.
struct Placeholder {
  Span span;                         // where it stands in the input
  std::string name;                  // its variable
  std::string_view fallback;         // its default without the first character
  std::optional<std::string> value;  // the variable's value (hashed after "{SSHA}"), when set
};

// A default that makes its variable a switch.
bool isSwitchDefault(std::string_view fallback) {
  return fallback == "true" || fallback == "false";
}

// A default of a switch, count, port or size, whose variable keeps YAML's type.
bool isTypedDefault(std::string_view fallback) {
  return isSwitchDefault(fallback) ||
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

// The start of the refusal of a value that a place cannot carry on one line.
const std::string kNoLineBreak = "a line break or control character cannot stand in the ";

// The input's placeholders from left to right, each with its variable's value.
Result<std::vector<Placeholder>> findPlaceholders(std::string_view input, const EnvTable& envs,
                                                  const ValueOrigins& origins) {
  const re2::StringPiece text(input.data(), input.size());
  re2::StringPiece groups[3];
  std::vector<Placeholder> found;
  size_t position = 0;
  while (varPattern().Match(text, position, text.size(), re2::RE2::UNANCHORED, groups, 3)) {
    Placeholder p;
    p.span.begin = static_cast<size_t>(groups[0].data() - text.data());
    p.span.end = p.span.begin + groups[0].size();
    p.name.assign(groups[1].data(), groups[1].size());
    std::string_view fallback(groups[2].data(), groups[2].size());
    p.fallback = fallback.substr(firstCharLength(fallback));
    auto set = envs.find(p.name);
    if (set != envs.end() && !set->second.empty()) {
      p.value = set->second;
      if (isSwitchDefault(p.fallback) && !isBooleanWord(*p.value))
        return {{},
                valueError(origins, p.name, quote(*p.value) + " is not a boolean (true or false)")};
      if (input.substr(0, p.span.begin).ends_with(kSshaPrefix)) {
        auto hashed = sshaHash(*p.value);
        if (hashed.error) return {{}, valueError(origins, p.name, hashed.error->text)};
        p.value = hashed.value;
      }
    }
    position = p.span.end;
    found.push_back(std::move(p));
  }
  return {std::move(found), std::nullopt};
}

// Spans of `placeholders`, in order.
std::vector<Span> spansOf(const std::vector<Placeholder>& placeholders) {
  std::vector<Span> spans;
  for (const auto& p : placeholders) spans.push_back(p.span);
  return spans;
}

// Renders the input line by line, each unit of a line in its form.
class Renderer {
 public:
  Renderer(std::string_view input, std::vector<Placeholder> placeholders,
           const ValueOrigins& origins)
      : input_(input),
        placeholders_(std::move(placeholders)),
        origins_(origins),
        layout_(input, spansOf(placeholders_)) {}

  Result<std::string> run() {
    for (size_t start = 0; start < input_.size();) {
      size_t end = layout_.lineEnd(start);
      if (auto error = renderLine(start, end)) return {"", error};
      if (end < input_.size()) out_ += '\n';
      start = end + 1;
    }
    if (!expectations_.empty()) {
      if (auto error = readBack(out_, expectations_, origins_)) return {"", error};
    }
    return {std::move(out_), std::nullopt};
  }

 private:
  Status renderLine(size_t start, size_t end) {
    const LineLayout line = layout_.read(start, end);
    if (line.opensBlock) blockLine_ = lineCount();
    size_t scalars = static_cast<size_t>(std::count_if(
        line.units.begin(), line.units.end(), [](const Unit& u) { return u.place != Place::Raw; }));
    size_t at = start;
    for (const auto& unit : line.units) {
      out_.append(input_.substr(at, unit.span.begin - at));
      if (auto error = renderUnit(unit, line, scalars)) return error;
      at = unit.span.end;
    }
    out_.append(input_.substr(at, end - at));
    return std::nullopt;
  }

  // The text of `span` with each placeholder replaced: a set one by `form` of its
  // value, the others by their defaults.
  template <class Form>
  std::string substituted(Span span, Form form) const {
    std::string text;
    size_t at = span.begin;
    for (const auto& p : placeholders_) {
      if (p.span.begin < span.begin || p.span.begin >= span.end) continue;
      text.append(input_.substr(at, p.span.begin - at));
      text += p.value ? form(*p.value) : std::string(p.fallback);
      at = p.span.end;
    }
    text.append(input_.substr(at, span.end - at));
    return text;
  }

  size_t lineCount() const {
    return static_cast<size_t>(std::count(out_.begin(), out_.end(), '\n'));
  }

  void expect(size_t line, const std::string& name, std::string text, Expectation::Kind kind,
              size_t scalarsOnLine) {
    expectations_.push_back({line, name, std::move(text), kind, scalarsOnLine});
  }

  // Writes one unit; refuses a value no form can carry there.
  Status renderUnit(const Unit& unit, const LineLayout& layout, size_t scalarsOnLine) {
    std::vector<const Placeholder*> inside, set;
    for (const auto& p : placeholders_) {
      if (p.span.begin < unit.span.begin || p.span.begin >= unit.span.end) continue;
      inside.push_back(&p);
      if (p.value) set.push_back(&p);
    }
    auto raw = [](const std::string& value) { return value; };
    if (set.empty()) {
      out_ += substituted(unit.span, raw);
      return std::nullopt;
    }
    for (const Placeholder* p : set) {
      if (!isUtf8(*p->value)) return valueError(origins_, p->name, "the value is not UTF-8 text");
    }
    const std::string& name = set.front()->name;
    const size_t line = lineCount();
    switch (unit.place) {
      case Place::Plain:
      case Place::FlowItem: {
        std::string text = substituted(unit.span, raw);
        const bool typed = unit.place == Place::Plain && inside.size() == 1 &&
                           inside[0]->span.begin == unit.span.begin &&
                           inside[0]->span.end == unit.span.end &&
                           isTypedDefault(inside[0]->fallback);
        const ScalarPlace place =
            unit.place == Place::Plain ? ScalarPlace::Block : ScalarPlace::Flow;
        // A typed default keeps YAML's type for its value: plain wherever it can stand so.
        out_ += typed && isPlainScalar(text, place) ? text : yamlScalar(text, place);
        expect(line, name, text, typed ? Expectation::Kind::Typed : Expectation::Kind::Text,
               scalarsOnLine);
        return std::nullopt;
      }
      case Place::DoubleQuoted:
      case Place::SingleQuoted: {
        const bool doubled = unit.place == Place::DoubleQuoted;
        for (const Placeholder* p : set) {
          if (!doubled && !fitsOnOneLine(*p->value))
            return valueError(origins_, p->name,
                              kNoLineBreak + "single quotes at " + valuesFileLine(line));
        }
        out_ += doubled ? substituted(unit.span, escapedForDoubleQuotes)
                        : substituted(unit.span, escapedForSingleQuotes);
        const Span& span = unit.span;
        const bool closed =
            span.end - span.begin >= 2 && input_[span.end - 1] == input_[span.begin];
        expect(line, name, substituted({span.begin + 1, span.end - (closed ? 1 : 0)}, raw),
               Expectation::Kind::Text, scalarsOnLine);
        return std::nullopt;
      }
      case Place::Raw: {
        for (const Placeholder* p : set) {
          if (!fitsOnOneLine(*p->value))
            return valueError(origins_, p->name,
                              kNoLineBreak + (layout.inBlock ? "block of text" : "comment") +
                                  " at " + valuesFileLine(line));
        }
        std::string text = substituted(unit.span, raw);
        out_ += text;
        if (layout.inBlock) {
          const size_t deeper =
              layout.indent > layout.blockIndent ? layout.indent - layout.blockIndent : 0;
          expect(blockLine_, name, std::string(deeper, ' ') + text, Expectation::Kind::BlockLine,
                 1);
        }
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view input_;
  std::vector<Placeholder> placeholders_;
  const ValueOrigins& origins_;
  LayoutReader layout_;
  std::string out_;
  std::vector<Expectation> expectations_;
  size_t blockLine_ = 0;  // output line of the key line of the block of text being read
};

}  // namespace

const re2::RE2& varPattern() {
  static const re2::RE2 pattern(R"(\$\{([A-Za-z_][A-Za-z0-9_]*)[:-]([^}]+)\})", byteOptions());
  return pattern;
}

Result<std::string> renderTemplate(std::string_view input, const EnvTable& envs,
                                   const ValueOrigins& origins) {
  auto placeholders = findPlaceholders(input, envs, origins);
  if (placeholders.error) return {"", placeholders.error};
  return Renderer(input, std::move(placeholders.value), origins).run();
}
