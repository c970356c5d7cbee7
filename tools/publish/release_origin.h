// Where a published release came from: a build (release), another channel's
// release (promote), an earlier serial of its own channel (rollback) or the
// channel's previous serial published again with a new expiry (refresh). Kept
// in the signed manifest as the optional "origin" object, which launchers
// ignore like every key they do not know, so that the history shows it and
// no one can alter it without breaking the signature. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "manifest/json.h"

namespace zrk::publish {

struct ReleaseOrigin {
  enum class Kind { unknown, build, promote, rollback, refresh };
  Kind kind = Kind::unknown;  // unknown: a manifest written before origins were kept
  std::string channel;        // promote: the channel it came from
  // promote: that channel's serial; rollback: the serial rolled back to;
  // refresh: the serial published again
  std::uint64_t serial = 0;
};

// The "origin" value for a manifest: {"kind": "build"},
// {"kind": "promote", "channel": "test", "serial": 3} or
// {"kind": "rollback", "serial": 2}, {"kind": "refresh", "serial": 4}; empty
// for an unknown origin.
std::string origin_json(const ReleaseOrigin& origin);

// The origin a manifest's root names; unknown when it names none or one this
// tool does not read.
ReleaseOrigin read_origin(const JsonValue& root);

// "released from a build", "promoted from channel test serial 3", "rolled
// back to serial 2", "refreshed from serial 4" or "origin not recorded".
std::string origin_text(const ReleaseOrigin& origin);

}  // namespace zrk::publish
