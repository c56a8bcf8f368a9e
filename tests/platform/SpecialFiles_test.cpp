// Files that are not what a reader expects: named pipes and devices picked as a
// source, and files far larger than any image. Each is refused at once, before any
// read that could block or run without end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Errors.h"
#include "platform/Storage.h"
#include "platform/Streams.h"
#include "support/TestEnvironment.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

struct SpecialCase {
  const char* label;
  std::function<void(const fs::path&)> make;
  const char* kind;  // as the message names it
};

std::ostream& operator<<(std::ostream& os, const SpecialCase& c) { return os << c.label; }

class SpecialSourceTest : public ::testing::TestWithParam<SpecialCase> {};

// A named pipe with no writer would block an ordinary open for ever, and a device
// would be read without end: both are refused with the reason, and nothing is read.
TEST_P(SpecialSourceTest, OpeningForReadingRefusesAtOnce) {
  const SpecialCase& c = GetParam();
  const fs::path dir = orvane::testing::MakeTempDir("special");
  const fs::path path = dir / "pano.jpg";
  c.make(path);
  auto file = StorageFile::GetFileFromPath(path.string());  // picking it works, as a dialog would
  try {
    file->Open(FileAccessMode::Read);
    ADD_FAILURE() << "opened";
  } catch (const PlatformError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("\"pano.jpg\""), std::string::npos) << text;
    EXPECT_NE(text.find("is not a regular file"), std::string::npos) << text;
    EXPECT_NE(text.find(c.kind), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialSourceTest,
    ::testing::Values(
        SpecialCase{"named_pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "named pipe"},
        SpecialCase{"link_to_a_named_pipe",
                    [](const fs::path& p) {
                      const fs::path pipe = p.parent_path() / "pipe";
                      ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
                      fs::create_symlink(pipe, p);
                    },
                    "named pipe"},
        SpecialCase{"link_to_dev_zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "device"},
        SpecialCase{"link_to_dev_urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); }, "device"}),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return info.param.label; });

// A regular file swapped for a named pipe between the look at its path and the
// open: the opened descriptor is checked too, and the open itself cannot block.
TEST(SpecialSourceSwapTest, APipeSwappedInBeforeTheOpenIsRefused) {
  const fs::path dir = orvane::testing::MakeTempDir("special");
  const fs::path path = dir / "pano.jpg";
  std::ofstream(path) << "a picture";
  auto file = StorageFile::GetFileFromPath(path.string());
  detail::SetBeforeOpenForReadingForTesting([&] {
    fs::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  });
  EXPECT_THROW(file->Open(FileAccessMode::Read), PlatformError);
  detail::SetBeforeOpenForReadingForTesting({});
}

// A stream that records the buffers it is asked to fill.
class RecordingStream final : public IRandomAccessStream {
 public:
  explicit RecordingStream(std::uint64_t size) : size_(size) {}
  std::uint64_t Size() const override { return size_; }
  std::size_t Read(std::span<std::uint8_t> buffer) override {
    requests.push_back(buffer.size());
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - position_));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>(position_ + i);
    position_ += n;
    return n;
  }
  void Write(std::span<const std::uint8_t>) override {}
  void Seek(std::uint64_t position) override { position_ = position; }
  void Close() override {}

  std::vector<std::size_t> requests;

 private:
  std::uint64_t size_;
  std::uint64_t position_ = 0;
};

// The whole rest of a stream lands in one buffer of the stream's length: no
// growing buffer, no copy.
TEST(ReadToEndTest, ReadsIntoOneBufferSizedFromTheLength) {
  RecordingStream stream(3 << 20);
  const std::vector<std::uint8_t> bytes = stream.ReadToEnd();
  ASSERT_EQ(bytes.size(), 3u << 20);
  EXPECT_EQ(bytes.back(), static_cast<std::uint8_t>((3 << 20) - 1));
  EXPECT_EQ(stream.requests, std::vector<std::size_t>{3u << 20});

  stream.Seek(1000);  // from a later position: the rest, and no more
  const std::vector<std::uint8_t> rest = stream.ReadToEnd();
  ASSERT_EQ(rest.size(), (3u << 20) - 1000);
  EXPECT_EQ(rest[0], static_cast<std::uint8_t>(1000));
}

// More than any source image needs is refused before anything is read or held.
TEST(ReadToEndTest, RefusesMoreThanAnySourceNeedsBeforeReading) {
  RecordingStream stream(kReadToEndLimit + 1);
  EXPECT_THROW(stream.ReadToEnd(), PlatformError);
  EXPECT_TRUE(stream.requests.empty());

  // A sparse file of that length on disk, opened as a source is.
  const fs::path dir = orvane::testing::MakeTempDir("special");
  const fs::path path = dir / "huge.jpg";
  std::ofstream(path) << "\xFF\xD8\xFF";
  fs::resize_file(path, kReadToEndLimit + 1);
  auto file = StorageFile::GetFileFromPath(path.string());
  auto input = file->Open(FileAccessMode::Read);
  try {
    input->ReadToEnd();
    ADD_FAILURE() << "read";
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orvane::platform
