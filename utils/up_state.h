#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

// What `up` recorded of one release at its last successful steps: one "key value"
// line per entry, in $XDG_STATE_HOME/tq-k8s/up/<digest>.state (the state home
// being ~/.local/state when unset or not absolute), a folder of mode 0700 holding
// files of mode 0600. The digest names what the record describes, the values
// file's absolute path and the cluster it names, which the record holds too as
// its "values" and "cluster.name" lines. A hint only: the tools' answers win.
using UpRecord = std::map<std::string, std::string>;

// The release a record describes: its values file's absolute path and its cluster.
struct UpRecordOwner {
  std::string valuesFile;
  std::string cluster;
};

// The record's path, or nothing when neither XDG_STATE_HOME nor HOME is usable.
[[nodiscard]] std::optional<std::string> upRecordPath(const UpRecordOwner& owner);

// The largest record read.
inline constexpr size_t kUpRecordLimit = 1 << 20;

// The owner's record, its "values" and "cluster.name" lines left out; empty when
// there is none. A record that cannot be read safely (a link checkLinksOnPath
// refuses, more than kUpRecordLimit bytes, not a regular file), that is not
// "key value" lines of printable text with keys of [a-z0-9.-] each given once,
// or that describes another release is ignored: the error says why.
[[nodiscard]] Result<UpRecord> readUpRecord(const UpRecordOwner& owner);

// Replaces the owner's record atomically through the host, so a plan writes
// nothing. Refuses a key that is not of [a-z0-9.-], or a value with a control
// character; returns the folder's or the file's error.
[[nodiscard]] Status writeUpRecord(const UpRecordOwner& owner, const UpRecord& record);

// The SHA-256 of `text` in lower-case hex.
[[nodiscard]] std::string sha256Hex(std::string_view text);
