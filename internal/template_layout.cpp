#include "internal/template_layout.h"

#include <algorithm>

LayoutReader::LayoutReader(std::string_view input, std::vector<Span> placeholders)
    : input_(input), placeholders_(std::move(placeholders)) {}

size_t LayoutReader::lineEnd(size_t start) const {
  size_t end = input_.find('\n', start);
  for (const auto& p : placeholders_) {
    if (end == std::string_view::npos) break;
    if (p.begin < end && p.end > end) end = input_.find('\n', p.end);
  }
  return end == std::string_view::npos ? input_.size() : end;
}

const Span* LayoutReader::placeholderAt(size_t at) const {
  auto it = std::lower_bound(placeholders_.begin(), placeholders_.end(), at,
                             [](const Span& p, size_t pos) { return p.begin < pos; });
  return it != placeholders_.end() && it->begin == at ? &*it : nullptr;
}

bool LayoutReader::hasPlaceholder(size_t begin, size_t end) const {
  return std::any_of(placeholders_.begin(), placeholders_.end(),
                     [&](const Span& p) { return p.begin >= begin && p.begin < end; });
}

bool LayoutReader::isBlank(size_t at) const { return input_[at] == ' ' || input_[at] == '\t'; }

size_t LayoutReader::skipSpaces(size_t at, size_t end) const {
  while (at < end && input_[at] == ' ') ++at;
  return at;
}

// Past the closing quote of the quoted scalar that begins at `at`, or `end`.
size_t LayoutReader::quotedEnd(size_t at, size_t end) const {
  const char quoteChar = input_[at];
  for (size_t i = at + 1; i < end; ++i) {
    if (const Span* p = placeholderAt(i)) {
      i = p->end - 1;
    } else if (quoteChar == '"' && input_[i] == '\\') {
      if (!placeholderAt(i + 1)) ++i;  // an escape, unless a placeholder follows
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

void LayoutReader::addRaw(size_t begin, size_t end, LineLayout& line) const {
  if (hasPlaceholder(begin, end)) line.units.push_back({{begin, end}, Place::Raw});
}

void LayoutReader::addQuoted(size_t at, size_t end, LineLayout& line) const {
  line.units.push_back({{at, end}, input_[at] == '"' ? Place::DoubleQuoted : Place::SingleQuoted});
}

// An unquoted scalar from `at` up to a character of `stops` or a comment; returns
// where it stopped.
size_t LayoutReader::addPlain(size_t at, size_t end, std::string_view stops, Place place,
                              LineLayout& line) const {
  size_t last = at, i = at;
  while (i < end) {
    if (const Span* p = placeholderAt(i)) {
      i = last = p->end;
      continue;
    }
    if (stops.find(input_[i]) != std::string_view::npos) break;
    if (input_[i] == '#' && i > at && isBlank(i - 1)) break;
    if (!isBlank(i)) last = i + 1;
    ++i;
  }
  line.units.push_back({{at, last}, place});
  return i;
}

// The items of the flow collection that begins at `at`, then the rest of the line.
void LayoutReader::addFlow(size_t at, size_t end, LineLayout& line) const {
  int depth = 0;
  size_t i = at;
  while (i < end) {
    const char c = input_[i];
    if (!placeholderAt(i)) {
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
        addQuoted(i, closed, line);
        i = closed;
        continue;
      }
    }
    i = addPlain(i, end, ",]}", Place::FlowItem, line);
  }
  addRaw(i, end, line);
}

// The value that begins at `at`, after its key or "- ", and the rest of the line.
void LayoutReader::readValue(size_t at, size_t end, LineLayout& line) const {
  if (!placeholderAt(at)) {
    const char c = input_[at];
    if (c == '"' || c == '\'') {
      size_t closed = quotedEnd(at, end);
      addQuoted(at, closed, line);
      return addRaw(closed, end, line);
    }
    if (c == '[' || c == '{') return addFlow(at, end, line);
    if (c == '|' || c == '>') {
      line.opensBlock = true;
      return addRaw(at + 1, end, line);
    }
    if (c == '#') return addRaw(at, end, line);
  }
  addRaw(addPlain(at, end, "", Place::Plain, line), end, line);
}

LineLayout LayoutReader::read(size_t start, size_t end) {
  LineLayout line;
  size_t i = skipSpaces(start, end);
  line.indent = i - start;
  if (block_ && (i == end || line.indent > block_->keyIndent)) {
    if (i < end && !block_->contentIndent) block_->contentIndent = line.indent;
    line.inBlock = true;
    line.blockIndent = block_->contentIndent.value_or(line.indent);
    addRaw(i, end, line);
    return line;
  }
  block_.reset();
  if (i == end) return line;
  if (input_[i] == '#') {
    addRaw(i, end, line);
    return line;
  }
  while (i + 1 < end && input_[i] == '-' && input_[i + 1] == ' ' && !placeholderAt(i))
    i = skipSpaces(i + 2, end);
  for (size_t j = i; j < end && !placeholderAt(j); ++j) {
    if (input_[j] == '#' && j > i && isBlank(j - 1)) break;
    if (input_[j] == ':' && (j + 1 == end || input_[j + 1] == ' ')) {
      i = skipSpaces(j + 1, end);
      break;
    }
  }
  if (i < end) readValue(i, end, line);
  if (line.opensBlock) block_ = Block{line.indent, std::nullopt};
  return line;
}
