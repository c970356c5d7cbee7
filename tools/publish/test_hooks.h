// Test hooks of zrk-publish: a shell command named by an environment variable,
// run at a known point of a release so that a test can change the build right
// there. Only a build that trusts the committed test keys (ZRK_ALLOW_TEST_KEYS,
// never one that ships) looks at the variables: the tool holds the signing key
// while they would run.
#pragma once

namespace zrk::publish {

// After the build was listed, before the first file is opened.
inline constexpr char kHookAfterListing[] = "ZRK_PUBLISH_TEST_AFTER_LISTING";
// After every file was hashed and copied, before the chunk indexes are cut.
inline constexpr char kHookAfterHashing[] = "ZRK_PUBLISH_TEST_AFTER_HASHING";

// Runs the command in `variable` when this build has test hooks and it is set;
// a failing command is reported on stderr and the release goes on.
void run_test_hook(const char* variable);

}  // namespace zrk::publish
