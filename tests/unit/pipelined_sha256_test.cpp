#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/pipelined_sha256.h"
#include "support/sha256.h"
#include "support/text.h"

namespace zrk {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131) ^ (i >> 11));
  return data;
}

std::string pipelined_hex(const std::string& data, std::size_t piece) {
  PipelinedSha256 hasher;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t take = std::min(piece, data.size() - at);
    if (!hasher.update(data.data() + at, take)) return "update failed";
  }
  unsigned char raw[kSha256Size];
  if (!hasher.finish(raw)) return "finish failed";
  return to_hex(raw, sizeof raw);
}

// The buffer edges (1 MiB each, four in the ring) are where queued bytes
// could be lost, repeated or reordered; a stream of 9 MiB laps the ring twice.
TEST(PipelinedSha256, SameDigestAsTheDirectHashForEveryPieceSize) {
  struct Case {
    std::size_t size;
    std::size_t piece;
  } cases[] = {
      {0, 1},
      {1, 1},
      {kMiB - 1, 4096},
      {kMiB, kMiB},
      {kMiB + 1, kMiB},
      {9 * kMiB + 7, 16384},
      {9 * kMiB + 7, 3 * kMiB + 5},  // pieces larger than a buffer
      {6 * kMiB, 1000003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in pieces of " + std::to_string(c.piece));
    const std::string data = pattern(c.size);
    EXPECT_EQ(pipelined_hex(data, c.piece), sha256_hex(data));
  }
}

// Received straight into the free room, in pieces that cross the buffer
// edges, mixed with copied pieces and with room left unused: the digest is
// that of the bytes passed to update, nothing from the room beyond them.
TEST(PipelinedSha256, BytesReceivedIntoItsRoomAreHashedInPlace) {
  const std::size_t pieces[] = {1, 4096, 700001, kMiB, 3 * kMiB + 5};
  for (std::size_t piece : pieces) {
    SCOPED_TRACE("pieces of up to " + std::to_string(piece));
    const std::string data = pattern(9 * kMiB + 7);
    PipelinedSha256 hasher;
    std::size_t at = 0;
    bool copied = false;
    while (at < data.size()) {
      std::size_t room = 0;
      char* into = hasher.free_room(room);
      ASSERT_GT(room, 0u);
      const std::size_t take = std::min({piece, room, data.size() - at});
      if (copied) {
        ASSERT_TRUE(hasher.update(data.data() + at, take));
      } else {
        std::memcpy(into, data.data() + at, take);
        if (take < room) into[take] = 'x';  // received but not passed on
        ASSERT_TRUE(hasher.update(into, take));
      }
      copied = !copied;
      at += take;
    }
    unsigned char raw[kSha256Size];
    ASSERT_TRUE(hasher.finish(raw));
    EXPECT_EQ(to_hex(raw, sizeof raw), sha256_hex(data));
  }
}

TEST(PipelinedSha256, SpentAfterFinish) {
  PipelinedSha256 hasher;
  const std::string data = pattern(100);
  ASSERT_TRUE(hasher.update(data.data(), data.size()));
  unsigned char raw[kSha256Size];
  ASSERT_TRUE(hasher.finish(raw));
  EXPECT_FALSE(hasher.update(data.data(), data.size()));
  EXPECT_FALSE(hasher.finish(raw));
}

// A download that is cancelled never calls finish: the destructor must end
// the thread with buffers still queued.
TEST(PipelinedSha256, DestroyedWithQueuedBytes) {
  const std::string data = pattern(7 * kMiB);
  for (int round = 0; round < 20; ++round) {
    PipelinedSha256 hasher;
    ASSERT_TRUE(hasher.update(data.data(), data.size()));
  }
}

}  // namespace
}  // namespace zrk
