#pragma once

// Queries of the YAML documents a chart renders, in the compact forms the chart
// tests compare against.

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utils/values_yaml.h"

// The first YAML document of `text`; absent, the test failed, when it does not read.
[[nodiscard]] YamlNode yamlOf(const std::string& text);

// The first YAML document of the file at `path`; absent, the test failed, when
// it cannot be read or does not read.
[[nodiscard]] YamlNode yamlFile(const std::string& path);

// The node at a path of mapping keys and sequence indexes; absent when missing.
[[nodiscard]] YamlNode at(const YamlNode& node, std::span<const std::string_view> path);
[[nodiscard]] YamlNode at(const YamlNode& node, std::initializer_list<std::string_view> path);

// The scalar at a path, or "<missing>".
[[nodiscard]] std::string str(const YamlNode& node, std::initializer_list<std::string_view> path);

// True when the scalar at a path was written in quotes.
[[nodiscard]] bool quoted(const YamlNode& node, std::initializer_list<std::string_view> path);

// The keys of the mapping at a path, in document order.
[[nodiscard]] std::vector<std::string> keysOf(const YamlNode& node,
                                              std::initializer_list<std::string_view> path = {});

// The scalars of the sequence at a path; "<node>" for an item that is not one.
[[nodiscard]] std::vector<std::string> listOf(const YamlNode& node,
                                              std::initializer_list<std::string_view> path);

// A scalar expected of a document: the path to it and its text.
struct ExpectedField {
  std::vector<std::string_view> path;
  std::string text;
};

// Success when the scalar at each field's path of `node` is the field's text; the
// failure names each field that differs and what it holds.
[[nodiscard]] testing::AssertionResult hasFields(const YamlNode& node,
                                                 const std::vector<ExpectedField>& fields);

// "name port protocol" of each container port.
[[nodiscard]] std::vector<std::string> describePorts(const YamlNode& ports);

// "name port->targetPort [protocol]" of each Service port.
[[nodiscard]] std::vector<std::string> describeServicePorts(const YamlNode& ports);

// "name mountPath [subPath X] [ro]" of each volume mount.
[[nodiscard]] std::vector<std::string> describeMounts(const YamlNode& mounts);

// "name secret|configMap source [items] [optional]" of each volume.
[[nodiscard]] std::vector<std::string> describeVolumes(const YamlNode& volumes);

// The names of the middlewares of a route, in order.
[[nodiscard]] std::vector<std::string> middlewareNames(const YamlNode& route);

// The lines of `text` without their line ends; a last line end starts no line.
[[nodiscard]] std::vector<std::string> linesOf(const std::string& text);

// True when `items` holds `item`.
[[nodiscard]] bool contains(const std::vector<std::string>& items, const std::string& item);

// True when the whole of `text` matches the regular expression `pattern`.
[[nodiscard]] bool matches(const std::string& text, const std::string& pattern);

// The groups of `pattern` matched against the whole of `text`; empty when it does not match.
[[nodiscard]] std::vector<std::string> matchGroups(const std::string& text,
                                                   const std::string& pattern);

// `text` in base64 with padding.
[[nodiscard]] std::string base64Encode(const std::string& text);

// The bytes of base64 `text`; characters outside the alphabet are passed over.
[[nodiscard]] std::string base64Decode(const std::string& text);
