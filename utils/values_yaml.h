#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"
#include "utils/yaml_types.h"

// A YAML text parsed once: a values file as Helm 3 and 4 both read it
// (readValuesYaml), or the tools' JSON and other YAML (readYaml, readYamlDocuments).
class YamlTree {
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
  // The line (from 0) where the node begins.
  uint32_t line(Node node) const { return nodes_[node].line; }
  // A list's items, or a mapping's keys and values in turn, as written; none for a scalar.
  std::span<const Node> children(Node node) const;
  // The top node of each document, kNone for an empty one.
  const std::vector<Node>& documents() const { return documents_; }
  // Makes room for `nodes` nodes and `textBytes` bytes of texts at once: a large
  // text then takes what it holds, not the copies of vectors that grow.
  void reserve(size_t nodes, size_t textBytes);

 private:
  friend class YamlTreeBuilder;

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
    uint32_t line = 0;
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
  std::vector<Node> documents_;
  Node root_ = kNone;
};

// The first YAML document of `content`, read as Helm reads a values file. Refuses,
// with the reason, what Helm 3 or Helm 4 refuses (a syntax error, a control
// character or invalid UTF-8, an unknown alias or one inside its own anchor, a
// list, a mapping or null as a key, a merge of anything but mappings, a value no
// JSON holds such as .inf, a tag its text does not fit, nesting deeper than
// 10000 levels, aliases that expand beyond Helm's limit) and what the two read
// differently (several documents, UTF-16 text, a line beginning with "---" that
// is no plain separator, a block text (| or >, not |-) ending the file without a
// line feed, a CR before a CRLF inside a text); also a document that is no mapping.
[[nodiscard]] Result<YamlTree> readValuesYaml(std::string_view content);

// A node of a shared YamlTree, an alias taken as the node it names; absent when
// made empty or looked up where there is none.
class YamlNode {
 public:
  YamlNode() = default;
  YamlNode(std::shared_ptr<const YamlTree> tree, YamlTree::Node node);

  // False for an absent node.
  bool present() const { return node_ != YamlTree::kNone; }
  bool isScalar() const { return is(YamlTree::Kind::Scalar); }
  bool isList() const { return is(YamlTree::Kind::Sequence); }
  bool isMap() const { return is(YamlTree::Kind::Mapping); }
  // True when absent or a null scalar (~, null, an empty plain value).
  bool isNull() const;

  // The value of `key` in a mapping, by YamlTree::entry; absent when there is none.
  YamlNode operator[](std::string_view key) const;
  // The item `index` of a list; absent past its end or for anything else.
  YamlNode operator[](size_t index) const;
  // A list's items; none for anything else.
  std::vector<YamlNode> items() const;
  // A mapping's keys and values as written (merge keys as keys); none for anything else.
  std::vector<std::pair<YamlNode, YamlNode>> entries() const;
  // The number of a list's items or a mapping's entries as written; 0 for anything else.
  size_t size() const;

  // A scalar's value; "" for a null one (as for JSON's null) and for anything else.
  std::string text() const;
  // A scalar's explicit tag in full, empty when it has none.
  std::string_view tag() const;
  // True for a scalar typed by its text (YamlTree::plain).
  bool plain() const;
  // The line (from 0) where the node begins; 0 when absent.
  size_t line() const;

 private:
  bool is(YamlTree::Kind kind) const { return present() && tree_->kind(node_) == kind; }
  std::span<const YamlTree::Node> children() const;

  std::shared_ptr<const YamlTree> tree_;
  YamlTree::Node node_ = YamlTree::kNone;
};

// Every YAML document of `content` (JSON among them; an empty one absent), read
// by the values file's parser without its refusals of what Helm reads otherwise:
// any top node, several documents, any tag, and control characters, NEL, U+2028
// and U+2029 kept in texts as JSON keeps them. Refuses a syntax error or invalid
// UTF-8 with its line and column, nesting deeper than 10000 levels, a text over
// 64 MiB and one of more than 8388608 values (so the tree stays under 450 MiB).
[[nodiscard]] Result<std::vector<YamlNode>> readYamlDocuments(std::string_view content);

// The first document's top node of `content`; absent for an empty text. Refuses
// as readYamlDocuments.
[[nodiscard]] Result<YamlNode> readYaml(std::string_view content);
