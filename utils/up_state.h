#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

// What `up` recorded for one release at its last successful steps: one "key value"
// line per entry, in $XDG_STATE_HOME/tq-k8s/up/<release>.state (the state home
// being ~/.local/state when unset or not absolute), a folder of mode 0700 holding
// files of mode 0600. A hint only: the cluster's own answers win over it.
using UpRecord = std::map<std::string, std::string>;

// The record's path, or nothing when neither XDG_STATE_HOME nor HOME is usable.
[[nodiscard]] std::optional<std::string> upRecordPath(const std::string& release);

// The release's record; empty when there is none or it cannot be read. A line
// without a space, or with a key given twice, keeps the last reading.
[[nodiscard]] UpRecord readUpRecord(const std::string& release);

// Replaces the release's record atomically through the host, so a plan writes
// nothing. Refuses a key with a space or a line feed, or a value with a line
// feed; returns the folder's or the file's error.
[[nodiscard]] Status writeUpRecord(const std::string& release, const UpRecord& record);

// The SHA-256 of `text` in lower-case hex.
[[nodiscard]] std::string sha256Hex(std::string_view text);
