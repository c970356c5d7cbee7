// Turns a release description into manifest.json text. Pure; any thread.
#pragma once

#include <string>

#include "manifest/json_writer.h"
#include "manifest/manifest.h"
#include "release_origin.h"

namespace zrk::publish {

// The manifest text for `m`: keys in a fixed order, one `files` entry per line,
// a trailing newline. `launcher` is written only when present, `remove` and
// `args` only when not empty, `notes` and `published` only when not empty.
// `format` and `product` are taken from `m` as they are. `origin` (where the
// release came from, release_origin.h) is written when known.
std::string write_manifest_json(const Manifest& m, const ReleaseOrigin& origin = {});

// The current time as ISO 8601 UTC, e.g. "2026-12-18T10:37:00Z".
std::string iso8601_utc_now();

}  // namespace zrk::publish
