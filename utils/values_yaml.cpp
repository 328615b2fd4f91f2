#include "utils/values_yaml.h"

#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

#include "utils/text.h"

namespace {

using Node = YamlTree::Node;
using Kind = YamlTree::Kind;

// A values file, read with every refusal of what Helm 3 or 4 refuses or reads
// otherwise, or the tools' JSON and other YAML, read with none of them.
enum class Reading { ValuesFile, General };

// Helm's reader refuses flow collections nested deeper, and its JSON step any deeper nesting.
constexpr uint32_t kMaxDepth = 10000;

// libyaml's work grows with the flow nesting at each token: a budget of the
// nesting summed over the events keeps a file of many values nested thousands
// deep from taking minutes (a few seconds at most).
constexpr uint64_t kMaxNestingWork = 200'000'000;

// The general reading's bounds: captured tool output is at most 64 MiB (kubectl's
// JSON holds a value in some 26 bytes), and each value takes 48 bytes of the tree.
constexpr size_t kMaxGeneralSize = size_t{64} << 20;
constexpr size_t kMaxGeneralNodes = size_t{1} << 23;

constexpr std::string_view kMergeTag = "tag:yaml.org,2002:merge";

uint32_t saturated(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
}

Error at(const yaml_mark_t& mark, const std::string& reason) {
  return Error{"line " + std::to_string(mark.line + 1) + ", column " +
               std::to_string(mark.column + 1) + ": " + reason};
}

// The share of its decoding steps a document of `steps` steps may spend in
// aliases before Helm's reader stops ("document contains excessive aliasing").
double allowedAliasRatio(uint64_t steps) {
  constexpr double kLow = 400000, kHigh = 4000000;
  const double total = static_cast<double>(steps);
  if (total <= kLow) return 0.99;
  if (total >= kHigh) return 0.10;
  return 0.99 - 0.89 * ((total - kLow) / (kHigh - kLow));
}

// Why libyaml stopped, where it stopped; a bad byte by its line and column of bytes.
Error parserError(const yaml_parser_t& parser, std::string_view content) {
  const std::string problem = parser.problem ? parser.problem : "not valid YAML";
  if (parser.error != YAML_READER_ERROR) return at(parser.problem_mark, problem);
  yaml_mark_t mark{};
  const size_t end = std::min(parser.problem_offset, content.size());
  for (size_t i = 0; i < end; ++i) {
    const bool lineFeed =
        content[i] == '\n' || (content[i] == '\r' && (i + 1 == end || content[i + 1] != '\n'));
    mark.line += lineFeed ? 1 : 0;
    mark.column = lineFeed ? 0 : mark.column + 1;
  }
  if (parser.problem_value < 0) return at(mark, problem);
  char value[16];
  std::snprintf(value, sizeof value,
                problem.starts_with("control") ? " (U+%04X)" : " (byte 0x%02X)",
                static_cast<unsigned>(parser.problem_value));
  return at(mark, problem + value);
}

// True for a line that holds no YAML: blank or a comment.
bool isEmptyLine(std::string_view line) {
  const std::string trimmed = trimSpace(line);
  return trimmed.empty() || trimmed[0] == '#';
}

// Helm 4 cuts the file into pieces at lines beginning with "---" that hold
// nothing more than white space or a comment, refuses any other such line, and
// reads the first YAML document of each piece; Helm 3 reads the first YAML
// document of the file. Both read the same when one piece at most holds YAML,
// the first or the one after the first separator, and YAML takes each of these
// lines for a document start as well.
Status checkHelm4Documents(std::string_view content) {
  size_t pieces = 0, lineNumber = 0, piece = 0, firstWithContent = 0;
  bool pieceHasContent = false;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    end = end == std::string_view::npos ? content.size() : end + 1;
    const std::string_view line = content.substr(start, end - start);
    start = end;
    ++lineNumber;
    if (!line.starts_with("---")) {
      if (!pieceHasContent && !isEmptyLine(line)) {
        pieceHasContent = true;
        if (pieces++ == 0) firstWithContent = piece;
      }
      continue;
    }
    const std::string shown =
        quote(beginning(line.substr(0, line.find_last_not_of("\r\n") + 1), 40));
    const std::string rest = trimSpace(line.substr(3));
    if (!rest.empty() && rest[0] != '#')
      return Error{"line " + std::to_string(lineNumber) + ": Helm 4 refuses " + shown +
                   " as a document separator"};
    if (line.size() > 3 && std::string_view(" \t\r\n").find(line[3]) == std::string_view::npos)
      return Error{"line " + std::to_string(lineNumber) + ": " + shown +
                   " separates documents for Helm 4, not for YAML"};
    pieceHasContent = false;
    ++piece;
  }
  if (pieces > 1)
    return Error{"holds " + std::to_string(pieces) + " YAML documents, not one mapping"};
  if (pieces == 1 && firstWithContent > 1)
    return Error{"begins with an empty YAML document, which Helm 3 reads instead of the next"};
  return std::nullopt;
}

// The byte offsets of libyaml's marks, which count characters. Walks forward
// from the last offset asked for, and from the start when asked for an earlier one.
class SourceCursor {
 public:
  explicit SourceCursor(std::string_view content)
      : content_(content), start_(content.starts_with("\xEF\xBB\xBF") ? 3 : 0), byte_(start_) {}

  size_t byteOf(size_t index) {
    if (index < index_) index_ = 0, byte_ = start_;
    for (; index_ < index && byte_ < content_.size(); ++index_) {
      const auto lead = static_cast<unsigned char>(content_[byte_]);
      byte_ += lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    return std::min(byte_, content_.size());
  }
  std::string_view content() const { return content_; }

 private:
  std::string_view content_;
  size_t start_, byte_, index_ = 0;
};

// libyaml refuses the control characters but tab and line breaks, DEL, the C1
// controls but NEL, U+FFFE and U+FFFF, and takes NEL, U+2028 and U+2029 for
// line breaks; JSON holds them all in its strings as text. The general reading
// hands libyaml each of them, and the escape U+F8FF itself, as U+F8FF and a
// selector: U+F800 plus a control's code, U+F8FA and U+F8FB for U+2028 and
// U+2029, U+F8FC for U+F8FF, U+F8FD and U+F8FE for U+FFFE and U+FFFF; and turns
// them back in the texts it keeps.
constexpr std::string_view kEscape = "\xEF\xA3\xBF";

void appendUtf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The selector of the code point beginning at `i` of `text` when libyaml
// refuses it (or it is the escape), and its length in bytes; 0 and 0 otherwise.
std::pair<uint32_t, size_t> selectorAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  const unsigned lead = byte(i);
  if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r') return {0xF800 + lead, 1};
  if (lead == 0x7F) return {0xF800 + lead, 1};
  if (lead == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return {0xF800 + byte(i + 1), 2};
  if (lead == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9))
    return {byte(i + 2) == 0xA8 ? 0xF8FAu : 0xF8FBu, 3};
  if (lead == 0xEF && byte(i + 1) == 0xBF && (byte(i + 2) == 0xBE || byte(i + 2) == 0xBF))
    return {byte(i + 2) == 0xBE ? 0xF8FDu : 0xF8FEu, 3};
  if (text.substr(i, 3) == kEscape) return {0xF8FC, 3};
  return {0, 0};
}

// `content` with each character libyaml refuses escaped; empty when it holds none.
std::string escapedForLibyaml(std::string_view content) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    const auto [selector, length] = selectorAt(content, i);
    if (length == 0) continue;
    out.append(content.substr(copied, i - copied)).append(kEscape);
    appendUtf8(out, selector);
    i += length - 1;
    copied = i + 1;
  }
  if (copied > 0) out.append(content.substr(copied));
  return out;
}

// `text` with the escapes of escapedForLibyaml turned back.
std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) != kEscape || i + 6 > text.size()) {
      out += text[i];
      continue;
    }
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const uint32_t selector =
        ((byte(i + 3) & 0x0Fu) << 12) | ((byte(i + 4) & 0x3Fu) << 6) | (byte(i + 5) & 0x3Fu);
    appendUtf8(out, selector == 0xF8FA   ? 0x2028
                    : selector == 0xF8FB ? 0x2029
                    : selector == 0xF8FC ? 0xF8FF
                    : selector == 0xF8FD ? 0xFFFE
                    : selector == 0xF8FE ? 0xFFFF
                                         : selector - 0xF800);
    i += 5;
  }
  return out;
}

bool isFlowIndicator(char c) { return std::string_view(",[]{}").find(c) != std::string_view::npos; }
bool isBlank(char c) { return std::string_view(" \t\r\n").find(c) != std::string_view::npos; }

}  // namespace

// Builds a YamlTree from libyaml's events and checks it as Helm's reader does.
class YamlTreeBuilder {
 public:
  YamlTreeBuilder(YamlTree& yaml, std::string_view content, Reading reading, bool escaped = false)
      : yaml_(yaml), nodes_(yaml.nodes_), source_(content), reading_(reading), escaped_(escaped) {}

  Status read(std::string_view content) {
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) return Error{"out of memory"};
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(content.data()),
                                 content.size());
    Status error;
    for (bool end = false; !end && !error;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) {
        error = parserError(parser, content);
        break;
      }
      end = event.type == YAML_STREAM_END_EVENT;
      nestingWork_ += flowLevel_;
      error = nestingWork_ > kMaxNestingWork ? at(event.start_mark,
                                                  "so many values nested so deep that reading them "
                                                  "would take minutes")
                                             : handle(event);
      if (!error && reading_ == Reading::General && nodes_.size() > kMaxGeneralNodes)
        error = Error{"more than " + std::to_string(kMaxGeneralNodes) + " values"};
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return error ? error : finish();
  }

 private:
  struct Open {
    Node node;
    yaml_mark_t mark;
    bool flow;
    std::vector<Node> children;
  };

  Status handle(const yaml_event_t& event) {
    const yaml_mark_t& mark = event.start_mark;
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT: {
        const auto* version = event.data.document_start.version_directive;
        if (reading_ == Reading::ValuesFile && version &&
            (version->major != 1 || version->minor != 1))
          return at(mark, "found incompatible YAML document");
        ++documents_;
        anchors_.clear();
        return std::nullopt;
      }
      case YAML_DOCUMENT_END_EVENT:
        yaml_.documents_.push_back(top_);
        top_ = YamlTree::kNone;
        return std::nullopt;
      case YAML_ALIAS_EVENT:
        return alias(reinterpret_cast<const char*>(event.data.alias.anchor), mark);
      case YAML_SCALAR_EVENT: return scalar(event);
      case YAML_SEQUENCE_START_EVENT:
        if (auto error = checkFlowTag(event.data.sequence_start.tag, mark)) return error;
        return begin(Kind::Sequence, event.data.sequence_start.anchor,
                     event.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE, mark);
      case YAML_MAPPING_START_EVENT:
        if (auto error = checkFlowTag(event.data.mapping_start.tag, mark)) return error;
        return begin(Kind::Mapping, event.data.mapping_start.anchor,
                     event.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE, mark);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: return end();
      default: return std::nullopt;
    }
  }

  Node newNode(Kind kind, const unsigned char* anchor, const yaml_mark_t& mark) {
    const Node node = static_cast<Node>(nodes_.size());
    nodes_.push_back({});
    nodes_.back().kind = kind;
    nodes_.back().line = saturated(mark.line);
    if (anchor) anchors_[reinterpret_cast<const char*>(anchor)] = node;
    return node;
  }

  YamlTree::Span store(const char* text, size_t size) {
    const size_t begin = yaml_.texts_.size();
    if (escaped_)
      yaml_.texts_ += unescaped(std::string_view(text, size));
    else
      yaml_.texts_.append(text, size);
    return {static_cast<uint32_t>(begin), static_cast<uint32_t>(yaml_.texts_.size() - begin)};
  }

  Status alias(const std::string& name, const yaml_mark_t& mark) {
    const auto found = anchors_.find(name);
    if (found == anchors_.end()) return at(mark, "unknown anchor '" + name + "' referenced");
    const Node target = found->second;
    if (nodes_[target].open) return at(mark, "anchor '" + name + "' value contains itself");
    const Node node = newNode(Kind::Alias, nullptr, mark);
    nodes_[node].first = target;
    nodes_[node].steps = saturated(uint64_t{1} + nodes_[target].steps);
    nodes_[node].height = nodes_[target].height;
    return add(node, mark);
  }

  // Where libyaml and Helm's reader scan the source differently, refuses what
  // Helm reads otherwise: libyaml ends a tag at ",", "[" and "]", takes "?"
  // into an unquoted text inside a flow collection, and knows the escape "\\/".
  Status checkFlowTag(const unsigned char* tag, const yaml_mark_t& mark) {
    if (reading_ == Reading::General || !tag || flowLevel_ == 0) return std::nullopt;
    const std::string_view content = source_.content();
    size_t i = source_.byteOf(mark.index);
    if (i < content.size() && content[i] == '&') {
      while (i < content.size() && !isBlank(content[i]) && !isFlowIndicator(content[i])) ++i;
      while (i < content.size() && isBlank(content[i])) ++i;
    }
    if (i + 1 >= content.size() || content[i] != '!' || content[i + 1] == '<') return std::nullopt;
    while (i < content.size() && !isBlank(content[i]) && !isFlowIndicator(content[i])) ++i;
    if (i < content.size() && (content[i] == ',' || content[i] == '[' || content[i] == ']'))
      return at(mark, "a tag followed by " + quote(content.substr(i, 1)) +
                          ", which Helm's reader takes into the tag");
    return std::nullopt;
  }

  Status checkScalarSource(const yaml_event_t& event) {
    if (reading_ == Reading::General) return std::nullopt;
    const auto& data = event.data.scalar;
    const std::string_view text(reinterpret_cast<const char*>(data.value), data.length);
    if (data.style == YAML_PLAIN_SCALAR_STYLE && flowLevel_ > 0 &&
        text.find('?') != std::string_view::npos)
      return at(event.start_mark,
                "an unquoted text holding \"?\" inside a flow collection, which Helm's reader "
                "ends there");
    if (auto error = checkFlowTag(data.tag, event.start_mark)) return error;
    const std::string_view content = source_.content();
    const size_t begin = source_.byteOf(event.start_mark.index);
    const size_t end = source_.byteOf(event.end_mark.index);
    if (content.substr(begin, end - begin).find("\r\r\n") != std::string_view::npos)
      return at(event.start_mark,
                "a carriage return before a CRLF line break inside a value, which Helm 3 reads "
                "as two line breaks and Helm 4 as one");
    if (endsFileUnbroken(data.style, begin, end))
      return at(event.start_mark,
                "a block text ending the file without a line feed, which Helm 4 ends with one "
                "and Helm 3 does not");
    if (data.style != YAML_DOUBLE_QUOTED_SCALAR_STYLE) return std::nullopt;
    for (size_t i = begin; i + 1 < end; ++i) {
      if (content[i] != '\\') continue;
      if (content[i + 1] == '/')
        return at(event.start_mark, "the escape \"\\/\", which Helm's reader does not know");
      ++i;
    }
    return std::nullopt;
  }

  // True for a block scalar (| or >), not stripped of its last line break (-),
  // that runs to the end of a file whose last line has no line feed: Helm 4
  // adds one to the file, Helm 3 reads it as it is.
  bool endsFileUnbroken(yaml_scalar_style_t style, size_t begin, size_t end) const {
    const std::string_view content = source_.content();
    if (style != YAML_LITERAL_SCALAR_STYLE && style != YAML_FOLDED_SCALAR_STYLE) return false;
    if (content.ends_with('\n') || content.find_first_not_of(" \t", end) != std::string_view::npos)
      return false;
    const size_t header = content.find_first_of("|>", begin);
    for (size_t i = header + 1; i < content.size() && !isBlank(content[i]); ++i) {
      if (content[i] == '-') return false;
    }
    return true;
  }

  Status scalar(const yaml_event_t& event) {
    if (auto error = checkScalarSource(event)) return error;
    const auto& data = event.data.scalar;
    const Node node = newNode(Kind::Scalar, data.anchor, event.start_mark);
    YamlTree::NodeData& n = nodes_[node];
    n.text = store(reinterpret_cast<const char*>(data.value), data.length);
    n.plain = data.plain_implicit != 0;
    n.open = false;
    if (data.tag) {
      const char* tag = reinterpret_cast<const char*>(data.tag);
      n.tag = store(tag, std::char_traits<char>::length(tag));
      auto type = taggedScalarType(yaml_.view(n.tag), yaml_.view(n.text));
      if (type.error && reading_ == Reading::ValuesFile)
        return at(event.start_mark, type.error->text);
      n.type = type.error ? ScalarType::String : type.value;
    } else {
      n.type = n.plain ? plainScalarType(yaml_.view(n.text)) : ScalarType::String;
    }
    if (stack_.empty() && n.plain && !data.tag && !data.anchor && data.length == 0) {
      return std::nullopt;  // an empty document
    }
    return add(node, event.start_mark);
  }

  Status begin(Kind kind, const unsigned char* anchor, bool flow, const yaml_mark_t& mark) {
    if (flow && ++flowLevel_ > kMaxDepth) return at(mark, "nested deeper than 10000 levels");
    stack_.push_back({newNode(kind, anchor, mark), mark, flow, {}});
    return std::nullopt;
  }

  Status end() {
    Open open = std::move(stack_.back());
    stack_.pop_back();
    if (open.flow) --flowLevel_;
    YamlTree::NodeData& n = nodes_[open.node];
    n.first = static_cast<uint32_t>(yaml_.children_.size());
    n.count = static_cast<uint32_t>(open.children.size());
    yaml_.children_.insert(yaml_.children_.end(), open.children.begin(), open.children.end());
    n.open = false;
    uint64_t steps = 1;
    uint32_t inner = 0;  // the deepest nesting of what it holds
    if (n.kind == Kind::Sequence) {
      n.mergeable = true;
      for (Node child : open.children) {
        steps += nodes_[child].steps;
        inner = std::max(inner, nodes_[child].height);
        n.mergeable = n.mergeable && nodes_[yaml_.resolved(child)].kind == Kind::Mapping;
      }
    } else {
      for (size_t i = 0; i + 1 < open.children.size(); i += 2) {
        const Node key = open.children[i], value = open.children[i + 1];
        if (!yaml_.isMergeKey(key)) {
          steps += uint64_t{nodes_[key].steps} + nodes_[value].steps;
          inner = std::max(inner, nodes_[value].height);
          continue;
        }
        // A merged list is not decoded itself, only its items; their entries stand here.
        const bool list = nodes_[value].kind == Kind::Sequence;
        const YamlTree::NodeData& merged = nodes_[value];
        for (uint32_t k = 0; k < (list ? merged.count : 1); ++k) {
          const Node item = list ? yaml_.children_[merged.first + k] : value;
          steps += nodes_[item].steps;
          inner = std::max(inner, std::max(nodes_[item].height, 1u) - 1);
        }
      }
    }
    n.steps = saturated(steps);
    n.height = inner + 1;
    return add(open.node, open.mark);
  }

  // Adds `node`, read at `mark`, to the collection being read, or makes it a document's top.
  Status add(Node node, const yaml_mark_t& mark) {
    if (stack_.empty()) {
      if (documents_ == 1) firstRoot_ = node;
      top_ = node;
      return std::nullopt;
    }
    Open& parent = stack_.back();
    if (reading_ == Reading::General) {
      parent.children.push_back(node);
      return std::nullopt;
    }
    const Node resolved = yaml_.resolved(node);
    const YamlTree::NodeData& value = nodes_[resolved];
    const bool inMapping = nodes_[parent.node].kind == Kind::Mapping;
    if (inMapping && parent.children.size() % 2 == 0) {
      if (value.kind == Kind::Sequence || value.kind == Kind::Mapping)
        return at(mark, "a list or a mapping as a key (invalid map key)");
      if (value.type == ScalarType::Null) return at(mark, "null as a key (unsupported map key)");
      if (value.type == ScalarType::Unsigned)
        return at(mark, "the key " + quote(yaml_.view(value.text)) +
                            ", a number too large for a key (unsupported map key)");
    } else if (inMapping && yaml_.isMergeKey(parent.children.back())) {
      const bool list = nodes_[node].kind == Kind::Sequence;
      if (!(list ? value.mergeable : value.kind == Kind::Mapping))
        return at(mark, "map merge requires map or sequence of maps as the value");
    } else if (value.kind == Kind::Scalar && value.type == ScalarType::Infinite) {
      return at(mark, quote(yaml_.view(value.text)) +
                          " is infinite or not a number, "
                          "which no JSON value holds");
    }
    parent.children.push_back(node);
    return std::nullopt;
  }

  // Counts the decoding steps Helm's reader takes, in its order, and refuses
  // where it would: when the share spent in aliases passes its limit.
  Status countAliasing(Node root) const {
    uint64_t steps = 1, aliased = 0;  // the document itself is a step
    auto excessive = [&] {
      return aliased > 100 && steps > 1000 &&
             static_cast<double>(aliased) / static_cast<double>(steps) > allowedAliasRatio(steps);
    };
    struct Task {
      Node node;
      bool mergedList;  // the items of a merged list, decoded last first, and not the list
    };
    std::vector<Task> tasks{{root, false}};
    while (!tasks.empty()) {
      const Task task = tasks.back();
      tasks.pop_back();
      const YamlTree::NodeData& n = nodes_[task.node];
      const Node* children = yaml_.children_.data() + n.first;
      if (task.mergedList) {
        for (uint32_t i = 0; i < n.count; ++i) tasks.push_back({children[i], false});
        continue;
      }
      ++steps;
      if (n.kind == Kind::Alias && !excessive()) {
        steps += nodes_[n.first].steps;
        aliased += nodes_[n.first].steps;
      }
      if (excessive()) return Error{"document contains excessive aliasing"};
      if (n.kind == Kind::Sequence) {
        for (uint32_t i = n.count; i-- > 0;) tasks.push_back({children[i], false});
      } else if (n.kind == Kind::Mapping) {
        for (uint32_t i = n.count / 2; i-- > 0;) {
          const Node key = children[2 * i], value = children[2 * i + 1];
          if (yaml_.isMergeKey(key)) {
            tasks.push_back({value, nodes_[value].kind == Kind::Sequence});
          } else {
            tasks.push_back({value, false});
            tasks.push_back({key, false});
          }
        }
      }
    }
    return std::nullopt;
  }

  Status finish() {
    if (reading_ == Reading::General || firstRoot_ == YamlTree::kNone) return std::nullopt;
    const YamlTree::NodeData& top = nodes_[firstRoot_];
    if (top.kind == Kind::Scalar && top.type == ScalarType::Null) return std::nullopt;
    if (top.kind != Kind::Mapping) return Error{"is not a YAML mapping"};
    if (top.height > kMaxDepth) return Error{"nested deeper than 10000 levels"};
    if (auto error = countAliasing(firstRoot_)) return error;
    yaml_.root_ = firstRoot_;
    return std::nullopt;
  }

  YamlTree& yaml_;
  std::vector<YamlTree::NodeData>& nodes_;
  std::unordered_map<std::string, Node> anchors_;
  std::vector<Open> stack_;
  uint32_t flowLevel_ = 0;
  uint64_t nestingWork_ = 0;
  SourceCursor source_;
  Reading reading_;
  bool escaped_ = false;  // the content passed through escapedForLibyaml
  size_t documents_ = 0;
  Node firstRoot_ = YamlTree::kNone;
  Node top_ = YamlTree::kNone;  // the top node of the document being read
};

void YamlTree::reserve(size_t nodes, size_t textBytes) {
  nodes_.reserve(nodes);
  children_.reserve(nodes);
  texts_.reserve(textBytes);
}

std::span<const Node> YamlTree::children(Node node) const {
  const NodeData& n = nodes_[node];
  if (n.kind != Kind::Sequence && n.kind != Kind::Mapping) return {};
  return std::span<const Node>(children_).subspan(n.first, n.count);
}

Node YamlTree::resolved(Node node) const {
  return nodes_[node].kind == Kind::Alias ? nodes_[node].first : node;
}

bool YamlTree::isMergeKey(Node key) const {
  const NodeData& n = nodes_[key];
  return n.kind == Kind::Scalar && view(n.text) == "<<" && (n.plain || view(n.tag) == kMergeTag);
}

bool YamlTree::keyEquals(Node key, std::string_view text) const {
  const NodeData& n = nodes_[resolved(key)];
  if (n.kind != Kind::Scalar || n.type != ScalarType::String) return false;
  if (view(n.tag) == std::string(kYamlTagPrefix) + "binary")
    return decodeBase64(view(n.text)) == text;
  return view(n.text) == text;
}

Node YamlTree::entry(Node mapping, std::string_view key) const {
  if (mapping == kNone || nodes_[resolved(mapping)].kind != Kind::Mapping) return kNone;
  Node found = kNone;
  struct Task {
    Node mapping;
    uint32_t pair;  // the first entry still to read
  };
  std::vector<Task> tasks{{resolved(mapping), 0}};
  while (!tasks.empty()) {
    const Task task = tasks.back();
    tasks.pop_back();
    const NodeData& m = nodes_[task.mapping];
    for (uint32_t pair = task.pair; 2 * pair + 1 < m.count; ++pair) {
      const Node k = children_[m.first + 2 * pair], v = children_[m.first + 2 * pair + 1];
      if (!isMergeKey(k)) {
        if (keyEquals(k, key)) found = v;
        continue;
      }
      // The merged entries come here, then the entries after the merge key.
      tasks.push_back({task.mapping, pair + 1});
      const NodeData& merged = nodes_[v];
      if (merged.kind != Kind::Sequence) {
        tasks.push_back({resolved(v), 0});
      } else {
        for (uint32_t i = 0; i < merged.count; ++i)
          tasks.push_back({resolved(children_[merged.first + i]), 0});
      }
      break;
    }
  }
  return found;
}

Result<YamlTree> readValuesYaml(std::string_view content) {
  if (content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF"))
    return {{}, Error{"is UTF-16 text, which Helm 4 does not read"}};
  if (size_t mark = content.find("\xEF\xBB\xBF", 1); mark != std::string_view::npos)
    return {
        {},
        Error{"line " +
              std::to_string(std::count(content.begin(),
                                        content.begin() + static_cast<std::ptrdiff_t>(mark), '\n') +
                             1) +
              ": a byte-order mark (U+FEFF) past the start, which Helm's reader takes for text"}};
  if (auto error = checkHelm4Documents(content)) return {{}, error};
  YamlTree yaml;
  if (auto error = YamlTreeBuilder(yaml, content, Reading::ValuesFile).read(content))
    return {{}, error};
  return {std::move(yaml), std::nullopt};
}

YamlNode::YamlNode(std::shared_ptr<const YamlTree> tree, Node node)
    : tree_(std::move(tree)), node_(node == YamlTree::kNone ? node : tree_->resolved(node)) {}

bool YamlNode::isNull() const {
  return !present() || (isScalar() && tree_->type(node_) == ScalarType::Null);
}

YamlNode YamlNode::operator[](std::string_view key) const {
  if (!isMap()) return {};
  return {tree_, tree_->entry(node_, key)};
}

YamlNode YamlNode::operator[](size_t index) const {
  if (!isList() || index >= children().size()) return {};
  return {tree_, children()[index]};
}

std::span<const Node> YamlNode::children() const {
  return present() ? tree_->children(node_) : std::span<const Node>();
}

std::vector<YamlNode> YamlNode::items() const {
  std::vector<YamlNode> items;
  if (!isList()) return items;
  for (Node item : children()) items.emplace_back(tree_, item);
  return items;
}

std::vector<std::pair<YamlNode, YamlNode>> YamlNode::entries() const {
  std::vector<std::pair<YamlNode, YamlNode>> entries;
  if (!isMap()) return entries;
  const std::span<const Node> children = this->children();
  for (size_t i = 0; i + 1 < children.size(); i += 2)
    entries.emplace_back(YamlNode(tree_, children[i]), YamlNode(tree_, children[i + 1]));
  return entries;
}

size_t YamlNode::size() const { return isMap() ? children().size() / 2 : children().size(); }

std::string YamlNode::text() const {
  return isScalar() && !isNull() ? std::string(tree_->text(node_)) : std::string();
}

std::string_view YamlNode::tag() const { return isScalar() ? tree_->tag(node_) : ""; }

bool YamlNode::plain() const { return isScalar() && tree_->plain(node_); }

size_t YamlNode::line() const { return present() ? tree_->line(node_) : 0; }

Result<std::vector<YamlNode>> readYamlDocuments(std::string_view content) {
  if (content.size() > kMaxGeneralSize) return {{}, Error{"more than 64 MiB of YAML"}};
  const std::string escaped = escapedForLibyaml(content);
  const std::string_view input = escaped.empty() ? content : std::string_view(escaped);
  auto tree = std::make_shared<YamlTree>();
  tree->reserve(std::min(input.size() / 2 + 16, kMaxGeneralNodes + 1), input.size());
  if (auto error = YamlTreeBuilder(*tree, input, Reading::General, !escaped.empty()).read(input))
    return {{}, error};
  std::vector<YamlNode> documents;
  for (Node top : tree->documents()) documents.emplace_back(tree, top);
  return {std::move(documents), std::nullopt};
}

Result<YamlNode> readYaml(std::string_view content) {
  auto documents = readYamlDocuments(content);
  if (documents.error || documents.value.empty()) return {{}, documents.error};
  return {std::move(documents.value.front()), std::nullopt};
}
