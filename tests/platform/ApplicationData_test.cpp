#include <gtest/gtest.h>

#include "support/SettingsStoreTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "FileFaults.h"
#include "platform/ApplicationData.h"
#include "platform/Errors.h"
#include "support/TestEnvironment.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// Every test gets its own config home and a fresh ApplicationData::Current().
class ApplicationDataTest : public orvane::testing::SettingsStoreTest {
 protected:
  // A missing file cannot be told from an empty one here: both give an empty string.
  std::string ReadSettingsFile() const {
    std::ifstream in(SettingsFile(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Parses the file with Qt rather than through the store, so the check does not depend on the
  // store's own reading. Content that is not an object is recorded as a failure and comes back as
  // an empty object, so the caller carries on.
  QJsonObject SettingsObject() const {
    const std::string content = ReadSettingsFile();
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(content.data(), qsizetype(content.size())));
    EXPECT_TRUE(document.isObject()) << content;
    return document.object();
  }

  // Asks for Current() every time instead of keeping a PropertySet, so calls after ResetCurrent()
  // reach the new instance.
  static PropertySet Values() { return ApplicationData::Current().LocalSettings().Values(); }
};

TEST_F(ApplicationDataTest, LivesInTheXdgConfigFolder) {
  EXPECT_EQ(ApplicationData::Current().SettingsFilePath(), SettingsFile().string());
  EXPECT_EQ(ApplicationData::Current().RoamingFolder().Path(), SettingsFile().parent_path().string());
  // Nothing is created before the first write.
  EXPECT_FALSE(fs::exists(SettingsFile().parent_path()));

  // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask: ~/.config instead.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // The instance used above belongs to the earlier environment; without the reset the changed
  // variable would not be what the next check exercises.
  ApplicationData::ResetCurrent();
  const fs::path home = std::getenv("HOME");
  EXPECT_EQ(ApplicationData::Current().SettingsFilePath(), (home / ".config" / "Orvane" / "settings.json").string());
}

TEST_F(ApplicationDataTest, ValuesKeepTheirKindInTheFileAndAcrossInstances) {
  Values().Insert("naming", std::string("outputNamingItemCamel"));
  Values().Insert("empty", std::string());
  Values().Insert("supersample", true);
  Values().Insert("invert", false);

  // The file itself holds a JSON string and JSON bools, with no further call.
  const QJsonObject object = SettingsObject();
  // Kinds are checked before values, because toBool() also gives false for something that is not a
  // bool.
  EXPECT_TRUE(object.value("naming").isString());
  EXPECT_EQ(object.value("naming").toString(), "outputNamingItemCamel");
  EXPECT_TRUE(object.value("supersample").isBool());
  EXPECT_TRUE(object.value("supersample").toBool());
  EXPECT_TRUE(object.value("invert").isBool());

  // From here the values have to come from the file, since the instance that took the inserts is
  // dropped.
  ApplicationData::ResetCurrent();
  EXPECT_EQ(Values().Lookup("naming"), SettingValue(std::string("outputNamingItemCamel")));
  // An empty text is a stored value, distinct from the nullopt of a key that was never set.
  EXPECT_EQ(Values().Lookup("empty"), SettingValue(std::string()));
  EXPECT_EQ(Values().Lookup("supersample"), SettingValue(true));
  EXPECT_EQ(Values().Lookup("invert"), SettingValue(false));
  EXPECT_EQ(Values().Lookup("size"), std::nullopt);
  EXPECT_FALSE(Values().HasKey("size"));
  EXPECT_TRUE(Values().HasKey("invert"));
}

TEST_F(ApplicationDataTest, InsertReplacesAndRemoveDeletes) {
  Values().Insert("size", std::string("outputSizeItemFixed512"));
  Values().Insert("size", true);  // a new kind replaces the old one too
  EXPECT_EQ(Values().Lookup("size"), SettingValue(true));
  Values().Insert("size", std::string("outputSizeItemNative"));
  EXPECT_EQ(Values().Lookup("size"), SettingValue(std::string("outputSizeItemNative")));
  Values().Remove("size");
  // Removing a key that does not exist is accepted without an error.
  Values().Remove("never-there");
  EXPECT_EQ(Values().Lookup("size"), std::nullopt);
  // Looks in the file as well, so a removal that only reached memory would be caught.
  EXPECT_FALSE(SettingsObject().contains("size"));
}

TEST_F(ApplicationDataTest, SeesWhatAnotherInstanceWrote) {
  // The constructor is given the folder, not the file, so both instances work on the same
  // settings.json.
  ApplicationData other(SettingsFile().parent_path().string());
  other.LocalSettings().Values().Insert("encoding", std::string("outputEncodingItemBmp"));
  EXPECT_EQ(Values().Lookup("encoding"), SettingValue(std::string("outputEncodingItemBmp")));
}

// A file edited by hand may hold other JSON kinds: they read as texts of their JSON
// form (null as no value), and a later write keeps them as they were.
TEST_F(ApplicationDataTest, OtherJsonKindsReadAsTextsAndSurviveAWrite) {
  WriteSettingsFile(R"({"number": 1024, "fraction": 0.5, "list": [1, "a"], "object": {"k": true}, "nothing": null})");
  EXPECT_EQ(Values().Lookup("number"), SettingValue(std::string("1024")));
  EXPECT_EQ(Values().Lookup("fraction"), SettingValue(std::string("0.5")));
  // The text is the compact JSON form, not a copy of the file: the space in [1, "a"] is gone.
  EXPECT_EQ(Values().Lookup("list"), SettingValue(std::string(R"([1,"a"])")));
  EXPECT_EQ(Values().Lookup("object"), SettingValue(std::string(R"({"k":true})")));
  EXPECT_EQ(Values().Lookup("nothing"), std::nullopt);

  // Writing an unrelated key must carry the others over with their JSON kinds: 1024 has to stay a
  // number and not become the text "1024" that Lookup gave.
  Values().Insert("naming", std::string("outputNamingItemFaceOnly"));
  const QJsonObject object = SettingsObject();
  EXPECT_TRUE(object.value("number").isDouble());
  EXPECT_EQ(object.value("number").toInt(), 1024);
  EXPECT_TRUE(object.value("list").isArray());
  EXPECT_TRUE(object.value("object").isObject());
  EXPECT_EQ(object.value("naming").toString(), "outputNamingItemFaceOnly");
}

// Adds only the parameter interface, because TestWithParam would bring in a second ::testing::Test
// base beside the one the fixture already has.
class GarbageSettingsFileTest : public ApplicationDataTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GarbageSettingsFileTest, ReadsAsEmptyAndTheFirstWriteReplacesIt) {
  WriteSettingsFile(GetParam());
  EXPECT_EQ(Values().Lookup("naming"), std::nullopt);
  EXPECT_EQ(Values().Lookup("supersample"), std::nullopt);

  Values().Insert("invert", true);
  const QJsonObject object = SettingsObject();
  // Exactly one key means nothing was salvaged from the broken content, not even "naming" from the
  // case with a trailing comma.
  EXPECT_EQ(object.size(), 1);
  EXPECT_TRUE(object.value("invert").toBool());
  ApplicationData::ResetCurrent();
  EXPECT_EQ(Values().Lookup("invert"), SettingValue(true));
}

// Covers text that does not parse as well as well-formed JSON whose top level is not an object.
// The last case passes its length, 4, because a string built from the literal alone would end at
// the zero byte.
INSTANTIATE_TEST_SUITE_P(Contents, GarbageSettingsFileTest,
                         ::testing::Values(std::string(), std::string("{"), std::string("not json at all"),
                                           std::string("[1, 2]"), std::string("\"text\""), std::string("42"),
                                           std::string("{\"naming\": \"x\",}"), std::string("\xff\xfe\x00\x01", 4)));

// Writes go through a new file renamed over the old one: the file's inode changes
// and no temporary or lock file is left behind.
TEST_F(ApplicationDataTest, WritesReplaceTheFileWhole) {
  Values().Insert("naming", std::string("a"));
  struct stat before {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &before), 0);
  Values().Insert("naming", std::string("b"));
  struct stat after {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &after), 0);
  // The old file still exists while the new one is being written, so the two cannot share an inode
  // number; an equal number would mean the file was rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(SettingsFile().parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ApplicationDataTest, AnUnwritableFolderFailsTheWriteAndKeepsTheFile) {
  Values().Insert("naming", std::string("kept"));
  const std::string content = ReadSettingsFile();
  std::string why;
  // The folder is locked rather than the file, since renaming over a file needs write access to
  // its folder. The first insert has to come before this, as it creates both. The guard lifts the
  // lock when it leaves scope.
  auto readOnly = orvane::testing::ReadOnlyPath::Make(SettingsFile().parent_path(), &why);
  if (!readOnly) GTEST_SKIP() << "cannot make the folder read-only: " << why;

  EXPECT_THROW(Values().Insert("naming", std::string("lost")), PlatformError);
  EXPECT_EQ(ReadSettingsFile(), content);
}

// What may stand at the settings file's path instead of a file Orvane wrote.
struct OddSettingsCase {
  const char* label;
  std::function<void(const fs::path&)> make;
  const char* problemHas;  // in SettingsFileProblem's text
  const char* writeHas;    // in the failed write's message; none when the write replaces it
};

std::ostream& operator<<(std::ostream& os, const OddSettingsCase& c) { return os << c.label; }

class OddSettingsFileTest : public ApplicationDataTest, public ::testing::WithParamInterface<OddSettingsCase> {};

// A named pipe or a device is never opened (an open of a pipe waits for a writer,
// a device reads without end): it reads as an empty store, the problem says what
// it is, and a write fails naming it and leaves it as it is. A file of absurd size
// is not parsed: it reads as empty and the next write replaces it.
TEST_P(OddSettingsFileTest, ReadsAsEmptyAndIsNeverWrittenThrough) {
  const OddSettingsCase& c = GetParam();
  fs::create_directories(SettingsFile().parent_path());
  c.make(SettingsFile());
  struct stat before {};
  ASSERT_EQ(::lstat(SettingsFile().c_str(), &before), 0);

  EXPECT_EQ(Values().Lookup("naming"), std::nullopt);
  EXPECT_FALSE(Values().HasKey("invert"));
  const auto problem = ApplicationData::Current().SettingsFileProblem();
  ASSERT_TRUE(problem.has_value());
  EXPECT_NE(problem->find(c.problemHas), std::string::npos) << *problem;

  if (c.writeHas) {
    try {
      Values().Insert("invert", true);
      ADD_FAILURE() << "written";
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("The settings could not be saved to " + SettingsFile().string() + ": ", 0),
                0u)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.writeHas), std::string::npos) << e.what();
    }
    struct stat after {};
    ASSERT_EQ(::lstat(SettingsFile().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same entry, left as it was
    EXPECT_EQ(after.st_mode, before.st_mode);
    struct stat zero {};
    ASSERT_EQ(::stat("/dev/zero", &zero), 0);
    EXPECT_TRUE(S_ISCHR(zero.st_mode));
  } else {
    Values().Insert("invert", true);
    EXPECT_EQ(SettingsObject().size(), 1);
    EXPECT_EQ(ApplicationData::Current().SettingsFileProblem(), std::nullopt);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddSettingsFileTest,
    ::testing::Values(OddSettingsCase{"named_pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
                                      "is not a regular file (it is a named pipe)",
                                      "it is not a regular file (it is a named pipe)"},
                      OddSettingsCase{"link_to_dev_zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
                                      "is not a regular file (it is a character device)", "it is a character device"},
                      OddSettingsCase{"folder", [](const fs::path& p) { fs::create_directories(p); }, "it is a folder",
                                      "Is a directory"},
                      OddSettingsCase{"two_mebibytes",
                                      [](const fs::path& p) {
                                        std::ofstream(p) << "{\"naming\": \"outputNamingItemCamel\", \"pad\": \""
                                                         << std::string(2 << 20, 'x') << "\"}";
                                      },
                                      "bytes, more than any settings file needs", nullptr}),
    [](const ::testing::TestParamInfo<OddSettingsCase>& info) { return info.param.label; });

// A save that fails always says why, in the system's words: here a full disk.
TEST_F(ApplicationDataTest, AFullDiskFailsTheWriteWithItsReason) {
  fs::create_directories(SettingsFile().parent_path());
  std::string why;
  auto tmpfs = orvane::testing::SmallTmpfs::Mount(SettingsFile().parent_path(), 64 * 1024, &why);
  if (!tmpfs) GTEST_SKIP() << why;
  Values().Insert("naming", std::string("kept"));
  const std::string content = ReadSettingsFile();
  {
    std::ofstream fill(SettingsFile().parent_path() / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 64 && fill; ++i) fill << block;
  }
  try {
    Values().Insert("naming", std::string(8192, 'n'));
    ADD_FAILURE() << "written";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The settings could not be saved to " + SettingsFile().string() + ": No space left on device.");
  }
  EXPECT_EQ(ReadSettingsFile(), content);
}

TEST_F(ApplicationDataTest, KeysMustBePlainTexts) {
  EXPECT_THROW(Values().Insert("", true), ArgumentError);
  EXPECT_THROW(Values().Insert("a/b", true), ArgumentError);
  EXPECT_THROW(Values().Lookup("a\\b"), ArgumentError);
  // The refused inserts must fail before anything reaches the disk, so no file has appeared.
  EXPECT_FALSE(fs::exists(SettingsFile()));
}

}  // namespace
}  // namespace orvane::platform
