// Shared by the signature tests: the committed manifest/signature fixtures and
// the test key identifiers.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace zrk::test {

inline constexpr std::uint8_t kPrimaryId[8] = {0x72, 0x5b, 0x86, 0xb0, 0x32, 0x1b, 0xd3, 0x41};
inline constexpr std::uint8_t kBackupId[8] = {0xce, 0x6f, 0xa4, 0x0d, 0x10, 0x09, 0xf0, 0x06};

// Reads tests/unit/data/signature/<name>. Under Wine the repository's POSIX path
// is reachable as drive Z: with backslashes, so that form is tried second.
// Returns false when neither opens.
inline bool read_signature_fixture(const std::string& name, std::string& out) {
  const std::string posix = std::string(ZRK_TEST_SOURCE_DIR) + "/tests/unit/data/signature/" + name;
  std::string wine = "Z:" + posix;
  for (char& c : wine) {
    if (c == '/') c = '\\';
  }
  for (const std::string& path : {posix, wine}) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
  }
  return false;
}

}  // namespace zrk::test
