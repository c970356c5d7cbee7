// History entries signed by a key that the trusted keys no longer hold: after
// a key rotation the entries of the retired key stay in history/, and the
// removal window must end at them rather than refuse every release.
// Blocking file I/O on the calling thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "zrk/build_config.h"

namespace zrk::publish {

// True when the entry's .sig is well formed and names a key identifier that
// none of `keys` has. A signature that names a trusted key but does not match
// is not retired: it is damage, and stays an error.
[[nodiscard]] bool signed_by_retired_key(const std::string& site, const std::string& channel,
                                         std::uint64_t serial,
                                         std::span<const build::TrustedKey> keys);

}  // namespace zrk::publish
