// The warning of a launcher built to trust the committed test keys
// (ZRK_ALLOW_TEST_KEYS): anyone can sign what such a launcher installs, so it
// says so in its log and on screen.
#pragma once

#include "zrk/build_config.h"

namespace zrk {

inline constexpr char kTestKeysWarning[] =
    "WARNING: this launcher trusts the public test keys; never ship it";
inline constexpr wchar_t kTestKeysWarningW[] =
    L"WARNING: this launcher trusts the public test keys; never ship it";

inline constexpr bool trusts_test_keys() { return build::kTrustsTestKeys; }

}  // namespace zrk
