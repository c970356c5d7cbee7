// Turns a release description into manifest.json text. Pure; any thread.
#pragma once

#include <string>

#include "manifest/json_writer.h"
#include "manifest/manifest.h"

namespace zrk::publish {

// The manifest text for `m`: keys in a fixed order, one `files` entry per line,
// a trailing newline. `launcher` is written only when present, `remove` and
// `args` only when not empty, `notes` and `published` only when not empty.
// `format` and `product` are taken from `m` as they are.
std::string write_manifest_json(const Manifest& m);

// The current time as ISO 8601 UTC, e.g. "2026-12-18T10:37:00Z".
std::string iso8601_utc_now();

}  // namespace zrk::publish
