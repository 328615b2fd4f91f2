#pragma once

#include <optional>
#include <string_view>
#include <vector>

// Where a stretch of a template line stands in YAML.
enum class Place {
  Plain,         // an unquoted block value, "key: here" or "- here"
  FlowItem,      // an unquoted item of "[ here ]"
  DoubleQuoted,  // "here"
  SingleQuoted,  // 'here'
  Raw,           // a line of a block of text, or a comment: YAML keeps it as it is
};

// A stretch [begin, end) of the template.
struct Span {
  size_t begin, end;
};

// A stretch of one line that YAML reads as one scalar, or keeps as it is (Raw).
struct Unit {
  Span span;
  Place place;
};

// How one line of a template stands in YAML.
struct LineLayout {
  std::vector<Unit> units;  // the stretches that hold placeholders, or may
  size_t indent = 0;        // the line's indentation
  bool opensBlock = false;  // its value is "|" or ">": a block of text follows
  bool inBlock = false;     // the line is one of a block of text
  size_t blockIndent = 0;   // then the indentation of the block's first line
};

// Reads a template's YAML layout line by line with a small reading of YAML (keys,
// "- " entries, quotes, flow collections, comments, blocks of text), the
// placeholders standing as opaque stretches: every placeholder falls in a unit.
class LayoutReader {
 public:
  // `placeholders` in the order they stand in `input`.
  LayoutReader(std::string_view input, std::vector<Span> placeholders);

  // The end of the line that begins at `start`: its line feed, past those inside
  // a placeholder, or the end of the input.
  size_t lineEnd(size_t start) const;

  // The layout of the line [start, end); lines are read in order.
  LineLayout read(size_t start, size_t end);

 private:
  const Span* placeholderAt(size_t at) const;
  bool hasPlaceholder(size_t begin, size_t end) const;
  bool isBlank(size_t at) const;
  size_t skipSpaces(size_t at, size_t end) const;
  size_t quotedEnd(size_t at, size_t end) const;
  void addRaw(size_t begin, size_t end, LineLayout& line) const;
  void addQuoted(size_t at, size_t end, LineLayout& line) const;
  size_t addPlain(size_t at, size_t end, std::string_view stops, Place place,
                  LineLayout& line) const;
  void addFlow(size_t at, size_t end, LineLayout& line) const;
  void readValue(size_t at, size_t end, LineLayout& line) const;

  // The block of text being read: the indentation of its key line and of its first line.
  struct Block {
    size_t keyIndent;
    std::optional<size_t> contentIndent;
  };

  std::string_view input_;
  std::vector<Span> placeholders_;
  std::optional<Block> block_;
};
