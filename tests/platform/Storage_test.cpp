#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <QCoro/QCoroTask>
#include <QThread>

#include "FileFaults.h"
#include "platform/Errors.h"
#include "platform/Storage.h"
#include "support/TestEnvironment.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using orvane::testing::MakeTempDir;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Every output test runs twice: with the unnamed file that the file system offers
// here, and with the named temporary used where it offers none.
class StorageFolderTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::SetUnnamedTemporariesForTesting(GetParam()); }
  void TearDown() override { detail::SetUnnamedTemporariesForTesting(true); }
  static bool Unnamed() { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Temporaries, StorageFolderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "unnamed_file" : "named_temporary";
                         });

// Until Close() the old content stays readable and the folder shows nothing new
// beside it (or, without unnamed files, only a hidden temporary); Close() puts the
// new bytes in its place and leaves nothing else.
TEST_P(StorageFolderTest, ReplaceKeepsOldFileUntilClose) {
  const fs::path dir = MakeTempDir("storage");
  WriteText(dir / "front.png", "old content");
  StorageFolder folder(dir.string());

  auto file = folder.CreateFile("front.png", CreationCollisionOption::ReplaceExisting);
  EXPECT_EQ(file->Name(), "front.png");
  EXPECT_EQ(fs::path(file->Path()), dir / "front.png");
  auto stream = file->Open(FileAccessMode::ReadWrite);
  stream->Write(Bytes("new"));
  stream->Write(Bytes(" bytes, longer than before"));
  EXPECT_EQ(stream->Size(), 29u);
  EXPECT_EQ(ReadAll(dir / "front.png"), "old content");
  auto during = Entries(dir);
  if (Unnamed()) {
    // Nothing that a kill could leave behind.
    EXPECT_EQ(during, std::vector<std::string>{"front.png"});
  } else {
    ASSERT_EQ(during.size(), 2u);
    EXPECT_EQ(during[0].rfind(".front.png.", 0), 0u) << during[0];
    EXPECT_TRUE(during[0].ends_with(".tmp")) << during[0];
  }

  stream->Close();
  EXPECT_EQ(ReadAll(dir / "front.png"), "new bytes, longer than before");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"front.png"});
  EXPECT_NO_THROW(stream->Close());  // a second Close does nothing
  EXPECT_THROW(stream->Write(Bytes("x")), PlatformError);
}

// A stream that is destroyed without Close(), or a created file that is never
// opened, leaves the folder exactly as it was.
TEST_P(StorageFolderTest, AbandonedOutputLeavesFolderAsItWas) {
  struct Case {
    const char* label;
    bool existing;
    bool open;
  };
  for (const Case& c : {Case{"replace, stream dropped", true, true}, Case{"new, stream dropped", false, true},
                        Case{"replace, never opened", true, false}, Case{"new, never opened", false, false}}) {
    SCOPED_TRACE(c.label);
    const fs::path dir = MakeTempDir("storage");
    if (c.existing) WriteText(dir / "up.jpg", "previous face");
    {
      StorageFolder folder(dir.string());
      auto file = folder.CreateFile("up.jpg", CreationCollisionOption::ReplaceExisting);
      if (c.open) {
        auto stream = file->Open(FileAccessMode::ReadWrite);
        stream->Write(Bytes(std::string(1 << 20, 'x')));  // past the stream's buffer
      }
    }
    if (c.existing) {
      EXPECT_EQ(Entries(dir), std::vector<std::string>{"up.jpg"});
      EXPECT_EQ(ReadAll(dir / "up.jpg"), "previous face");
    } else {
      EXPECT_TRUE(Entries(dir).empty());
    }
  }
}

// Two writers of the same name in one folder at once, as two exports would be: each
// Close() puts a whole file in place, the last one's stays, and nothing else is left,
// whether the name was taken before or not.
TEST_P(StorageFolderTest, TwoWritersOfOneNameBothEndWithAWholeFile) {
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "replacing" : "new");
    const fs::path dir = MakeTempDir("storage");
    if (existing) WriteText(dir / "left.png", "old");
    StorageFolder folder(dir.string());
    auto first =
        folder.CreateFile("left.png", CreationCollisionOption::ReplaceExisting)->Open(FileAccessMode::ReadWrite);
    auto second =
        folder.CreateFile("left.png", CreationCollisionOption::ReplaceExisting)->Open(FileAccessMode::ReadWrite);
    first->Write(Bytes(std::string(300 * 1024, 'a')));
    second->Write(Bytes(std::string(300 * 1024, 'b')));
    first->Close();
    EXPECT_EQ(ReadAll(dir / "left.png"), std::string(300 * 1024, 'a'));
    second->Close();
    EXPECT_EQ(ReadAll(dir / "left.png"), std::string(300 * 1024, 'b'));
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"left.png"});
  }
}

// Encoders may go back to patch a header: Seek and Read work on the output stream.
TEST_P(StorageFolderTest, OutputStreamSeeksAndReadsBack) {
  const fs::path dir = MakeTempDir("storage");
  StorageFolder folder(dir.string());
  auto stream = folder.CreateFile("f.bmp", CreationCollisionOption::ReplaceExisting)->Open(FileAccessMode::ReadWrite);
  stream->Write(Bytes("0123456789"));
  stream->Seek(2);
  stream->Write(Bytes("ab"));
  EXPECT_EQ(stream->Size(), 10u);
  stream->Seek(0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream->ReadToEnd().data()), 10), "01ab456789");
  stream->Seek(10);
  stream->Write(Bytes("!"));
  stream->Close();
  EXPECT_EQ(ReadAll(dir / "f.bmp"), "01ab456789!");
}

// A name must stay one entry of its folder.
TEST_P(StorageFolderTest, RefusesNamesThatLeaveTheFolder) {
  const fs::path dir = MakeTempDir("storage");
  StorageFolder folder((dir / "out").string());
  fs::create_directories(dir / "out");
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("../front.png"),
                                  std::string("/etc/x"), std::string("a/b.png"), std::string("front\0.png", 10)}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(folder.CreateFile(name, CreationCollisionOption::ReplaceExisting), ArgumentError);
  }
  EXPECT_TRUE(Entries(dir / "out").empty());
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"out"});
}

// A folder in the way, a vanished folder: clear errors that are not "access
// denied", carrying the name and the system's text.
TEST_P(StorageFolderTest, OtherFailuresNameTheFileAndTheCause) {
  const fs::path dir = MakeTempDir("storage");
  fs::create_directories(dir / "left.png");
  StorageFolder folder(dir.string());
  try {
    folder.CreateFile("left.png", CreationCollisionOption::ReplaceExisting);
    ADD_FAILURE() << "no error for a folder in the way";
  } catch (const AccessDeniedError& e) {
    ADD_FAILURE() << "a folder in the way is not access denied: " << e.what();
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("\"left.png\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(fs::is_directory(dir / "left.png"));

  StorageFolder gone((dir / "gone").string());
  try {
    gone.CreateFile("down.png", CreationCollisionOption::ReplaceExisting);
    ADD_FAILURE() << "no error for a missing folder";
  } catch (const AccessDeniedError& e) {
    ADD_FAILURE() << e.what();
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("\"down.png\""), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
  }
}

// A replacing file keeps the permission bits of the one it replaces; a new file
// gets the usual 0666 less the umask.
TEST_P(StorageFolderTest, PermissionsOfReplacedAndNewFiles) {
  const fs::path dir = MakeTempDir("storage");
  WriteText(dir / "old.png", "x");
  ::chmod((dir / "old.png").c_str(), 0640);
  StorageFolder folder(dir.string());
  for (const char* name : {"old.png", "new.png"}) {
    auto stream = folder.CreateFile(name, CreationCollisionOption::ReplaceExisting)->Open(FileAccessMode::ReadWrite);
    stream->Write(Bytes("y"));
    stream->Close();
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "old.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((dir / "new.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
}

// A symbolic link of the face's name is replaced, never written through: the file
// it points to (possibly outside the folder) is untouched.
TEST_P(StorageFolderTest, ReplacesASymbolicLinkInsteadOfFollowingIt) {
  const fs::path dir = MakeTempDir("storage");
  fs::create_directories(dir / "out");
  WriteText(dir / "elsewhere.txt", "keep me");
  fs::create_symlink(dir / "elsewhere.txt", dir / "out" / "back.png");
  StorageFolder folder((dir / "out").string());
  auto stream =
      folder.CreateFile("back.png", CreationCollisionOption::ReplaceExisting)->Open(FileAccessMode::ReadWrite);
  stream->Write(Bytes("face"));
  stream->Close();
  EXPECT_EQ(ReadAll(dir / "elsewhere.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / "out" / "back.png"));
  EXPECT_EQ(ReadAll(dir / "out" / "back.png"), "face");
}

// Access denied, before anything is written: an existing file that may not be
// written, and a folder that may not be written (with and without a file there).
TEST_P(StorageFolderTest, AccessDeniedBeforeAnythingIsWritten) {
  struct Case {
    const char* label;
    bool existing;
    bool lockFolder;  // else the file
  };
  for (const Case& c : {Case{"read-only file", true, false}, Case{"read-only folder, new file", false, true},
                        Case{"read-only folder, existing file", true, true}}) {
    SCOPED_TRACE(c.label);
    const fs::path dir = MakeTempDir("storage");
    if (c.existing) WriteText(dir / "right.png", "locked face");
    std::string why;
    auto guard = orvane::testing::ReadOnlyPath::Make(c.lockFolder ? dir : dir / "right.png", &why);
    if (!guard) GTEST_SKIP() << "cannot make a path read-only here: " << why;
    StorageFolder folder(dir.string());
    try {
      folder.CreateFile("right.png", CreationCollisionOption::ReplaceExisting);
      ADD_FAILURE() << "no error";
    } catch (const AccessDeniedError& e) {
      EXPECT_NE(std::string(e.what()).find("\"right.png\""), std::string::npos) << e.what();
    }
    guard.reset();
    if (c.existing) {
      EXPECT_EQ(Entries(dir), std::vector<std::string>{"right.png"});
      EXPECT_EQ(ReadAll(dir / "right.png"), "locked face");
    } else {
      EXPECT_TRUE(Entries(dir).empty());
    }
  }
}

// A write that fails half-way (file too large, disk full) is a plain platform
// error with the system's text; the temporary is gone and the old file is intact.
TEST_P(StorageFolderTest, FailedWriteLeavesNoPartialFile) {
  struct Case {
    const char* label;
    bool fullDisk;  // else a file size limit
    const char* systemText;
  };
  for (const Case& c :
       {Case{"file size limit", false, "File too large"}, Case{"full disk", true, "No space left on device"}}) {
    SCOPED_TRACE(c.label);
    fs::path dir = MakeTempDir("storage");
    std::optional<orvane::testing::SmallTmpfs> tmpfs;
    std::optional<orvane::testing::FileSizeLimit> limit;
    if (c.fullDisk) {
      std::string why;
      tmpfs = orvane::testing::SmallTmpfs::Mount(dir, 64 * 1024, &why);
      if (!tmpfs) {
        std::cout << "[  SKIPPED ] full disk: " << why << "\n";
        continue;
      }
    }
    WriteText(dir / "down.bmp", "previous");
    StorageFolder folder(dir.string());
    auto stream =
        folder.CreateFile("down.bmp", CreationCollisionOption::ReplaceExisting)->Open(FileAccessMode::ReadWrite);
    if (!c.fullDisk) limit.emplace(100 * 1024);
    const std::string chunk(16 * 1024, 'z');
    try {
      for (int i = 0; i < 64; ++i) stream->Write(Bytes(chunk));  // 1 MiB
      stream->Close();
      ADD_FAILURE() << "no error";
    } catch (const AccessDeniedError& e) {
      ADD_FAILURE() << "not an access failure: " << e.what();
    } catch (const PlatformError& e) {
      EXPECT_NE(std::string(e.what()).find("\"down.bmp\""), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.systemText), std::string::npos) << e.what();
    }
    limit.reset();
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"down.bmp"});
    EXPECT_EQ(ReadAll(dir / "down.bmp"), "previous");
    EXPECT_THROW(stream->Close(), PlatformError);  // stays failed
    stream.reset();
    EXPECT_EQ(ReadAll(dir / "down.bmp"), "previous");
  }
}

TEST(StorageFileTest, ReadsBytesAndDetails) {
  const fs::path dir = MakeTempDir("storage");
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(2);
  WriteText(dir / "pano.jpg", "0123456789");
  auto file = StorageFile::GetFileFromPath((dir / "pano.jpg").string());
  EXPECT_EQ(file->Name(), "pano.jpg");
  auto stream = file->Open(FileAccessMode::Read);
  EXPECT_EQ(stream->Size(), 10u);
  stream->Seek(4);
  auto rest = stream->ReadToEnd();
  EXPECT_EQ(std::string(rest.begin(), rest.end()), "456789");
  EXPECT_THROW(stream->Write(Bytes("x")), PlatformError);
  stream->Close();

  const auto properties = file->GetBasicProperties();
  EXPECT_EQ(properties.Size, 10u);
  const auto after = std::chrono::system_clock::now() + std::chrono::seconds(2);
  EXPECT_GT(properties.DateModified, before);
  EXPECT_LT(properties.DateModified, after);
  EXPECT_GT(file->DateCreated(), before);
  EXPECT_LE(file->DateCreated(), properties.DateModified + std::chrono::seconds(1));

  EXPECT_THROW(StorageFile::GetFileFromPath((dir / "missing.jpg").string()), PlatformError);
  EXPECT_THROW(StorageFile::GetFileFromPath(dir.string()), PlatformError);
  EXPECT_THROW(StorageFolder::GetFolderFromPath((dir / "pano.jpg").string()), PlatformError);
  EXPECT_EQ(StorageFolder::GetFolderFromPath(dir.string())->Path(), dir.string());
}

// The asynchronous forms do the work elsewhere, resume on the awaiting thread and
// carry failures of any type back to it.
TEST(StorageAsyncTest, ResumesOnAwaitingThreadWithResultOrError) {
  const fs::path dir = MakeTempDir("storage");
  StorageFolder folder(dir.string());
  QThread* const self = QThread::currentThread();
  auto task = [&]() -> QCoro::Task<std::string> {
    auto file = co_await folder.CreateFileAsync("a.png", CreationCollisionOption::ReplaceExisting);
    EXPECT_EQ(QThread::currentThread(), self);
    auto stream = co_await file->OpenAsync(FileAccessMode::ReadWrite);
    EXPECT_EQ(QThread::currentThread(), self);
    stream->Write(Bytes("abc"));
    stream->Close();
    auto properties = co_await file->GetBasicPropertiesAsync();
    EXPECT_EQ(properties.Size, 3u);
    try {
      co_await folder.CreateFileAsync("../a.png", CreationCollisionOption::ReplaceExisting);
    } catch (const ArgumentError&) {
      EXPECT_EQ(QThread::currentThread(), self);
      co_return "refused";
    }
    co_return "accepted";
  };
  EXPECT_EQ(QCoro::waitFor(task()), "refused");
  EXPECT_EQ(ReadAll(dir / "a.png"), "abc");
}

}  // namespace
}  // namespace orvane::platform
