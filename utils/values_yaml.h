#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/yaml_types.h"

// A values file's YAML as Helm 3 and 4 both read it, parsed once; read with readValuesYaml.
class ValuesYaml {
 public:
  using Node = uint32_t;
  static constexpr Node kNone = UINT32_MAX;
  enum class Kind : uint8_t { Scalar, Sequence, Mapping, Alias };

  // The top-level mapping; kNone for an empty document.
  Node root() const { return root_; }

  // The value of `key` in the mapping `mapping` as Helm builds it: the last of
  // duplicate keys winning, the entries of merge keys (<<) taken where they
  // stand, the first of a merged list first. Only a key Helm reads as a string
  // matches. kNone when there is no such entry or `mapping` is none or no mapping.
  Node entry(Node mapping, std::string_view key) const;

  // The node itself, or for an alias the node its anchor names.
  Node resolved(Node node) const;

  Kind kind(Node node) const { return nodes_[node].kind; }
  // A scalar's type as Helm reads it into untyped values.
  ScalarType type(Node node) const { return nodes_[node].type; }
  // A scalar's value.
  std::string_view text(Node node) const { return view(nodes_[node].text); }
  // A scalar's explicit tag in full ("tag:yaml.org,2002:str", "!"), empty when it has none.
  std::string_view tag(Node node) const { return view(nodes_[node].tag); }
  // True for a scalar typed by its text: an untagged plain one, or one tagged "!".
  bool plain(Node node) const { return nodes_[node].plain; }

 private:
  friend class ValuesYamlBuilder;

  struct Span {
    uint32_t begin = 0, size = 0;
  };
  struct NodeData {
    Kind kind = Kind::Scalar;
    ScalarType type = ScalarType::String;
    bool plain = false;
    bool open = true;        // a collection whose end has not been read yet
    bool mergeable = false;  // a list whose every item is a mapping
    Span text, tag;
    uint32_t first = 0, count = 0;  // children (a mapping's keys and values in turn); an
                                    // alias's node in `first`
    uint32_t steps = 1;   // the decoding steps Helm's reader takes for it, at most UINT32_MAX
    uint32_t height = 0;  // the nesting of lists and mappings it holds, itself included
  };

  std::string_view view(Span span) const {
    return std::string_view(texts_).substr(span.begin, span.size);
  }
  bool isMergeKey(Node key) const;
  // The key `key` as the string Helm reads, when it reads one.
  bool keyEquals(Node key, std::string_view text) const;

  std::vector<NodeData> nodes_;
  std::vector<Node> children_;
  std::string texts_;
  Node root_ = kNone;
};

// The first YAML document of `content`, read as Helm reads a values file. Refuses,
// with the reason, what Helm 3 or Helm 4 refuses (a syntax error, a control
// character or invalid UTF-8, an unknown alias or one inside its own anchor, a
// list, a mapping or null as a key, a merge of anything but mappings, a value no
// JSON holds such as .inf, a tag its text does not fit, nesting deeper than
// 10000 levels, aliases that expand beyond Helm's limit) and what the two read
// differently (several documents, UTF-16 text, a line beginning with "---" that
// is no plain separator); also a document that is no mapping.
[[nodiscard]] Result<ValuesYaml> readValuesYaml(std::string_view content);
