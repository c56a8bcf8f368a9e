/*
 * Checks an OutputConfiguration from two sides: how its settings travel to and from the JSON
 * settings file, and what it derives from them, namely the image format, extension, output file
 * names, face size and text. The store tests fill an instance with known values before loading, so
 * that a value left over from before the load can be told from a loaded one. Where a test saves
 * and loads again, it resets the current application data in between, so the second instance
 * depends on the file. The derived-value tests are tables of inputs and results that set
 * properties directly.
 */
#include <gtest/gtest.h>

#include "support/SettingsStoreTest.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <QJsonDocument>
#include <QJsonObject>

#include "engine/OutputConfiguration.h"
#include "platform/ApplicationData.h"
#include "platform/Errors.h"
#include "support/TestEnvironment.h"

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;
using graphics::CanvasBitmapFileFormat;

// Every test gets its own settings file, opened afresh.
class ConfigurationStore : public orvane::testing::SettingsStoreTest {
 protected:
  // Parses the file with Qt instead of going through the store, so a test sees what is really on
  // disk. Text that is not a JSON object gives an empty object, which then fails the size checks.
  QJsonObject SettingsObject() const {
    std::ifstream in(SettingsFile(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return QJsonDocument::fromJson(QByteArray::fromStdString(s.str())).object();
  }

  // Sets all six properties to values that an empty store would not give, so a load that skips one
  // of the five stored settings leaves a visible trace.
  static void Fill(OutputConfiguration& c) {
    c.Naming("outputNamingItemCamel");
    c.Encoding("outputEncodingItemJpg");
    c.Size("outputSizeItemFixed2048");
    c.Supersample(true);
    c.Invert(true);
    c.Filename("pano.jpg");
  }
};

TEST_F(ConfigurationStore, AnEmptyStoreLoadsNoValuesAndFlagsOff) {
  OutputConfiguration c;
  // Without this the checks below could pass on a fresh instance even if loading did nothing.
  Fill(c);
  c.LoadConfiguration();
  EXPECT_EQ(c.Naming(), std::nullopt);
  EXPECT_EQ(c.Encoding(), std::nullopt);
  EXPECT_EQ(c.Size(), std::nullopt);
  EXPECT_FALSE(c.Supersample());
  EXPECT_FALSE(c.Invert());
  EXPECT_EQ(c.Filename(), "pano.jpg");  // never stored, never loaded
  // The derived values fall back too: no encoding means PNG, and no naming pattern means the face
  // name alone, so "pano" does not appear in front.png although Filename is still set.
  EXPECT_EQ(c.GetFileFormat(), CanvasBitmapFileFormat::Png);
  EXPECT_EQ(c.GetFileExtension(), "png");
  EXPECT_EQ(c.GetOutputFileName("front", c.Filename()), "front.png");
}

// Saved by one instance, the five settings reach the file with their kinds, and a
// new instance over a reopened file loads them; Filename is not among them.
TEST_F(ConfigurationStore, SaveThenLoadRoundTripsThroughTheFile) {
  {
    OutputConfiguration c;
    Fill(c);
    c.SaveConfiguration();
  }
  // Read before the application data is reset, so the save must already have reached the disk by
  // itself.
  const QJsonObject object = SettingsObject();
  EXPECT_EQ(object.size(), 5);
  EXPECT_EQ(object.value("naming").toString(), "outputNamingItemCamel");
  EXPECT_EQ(object.value("encoding").toString(), "outputEncodingItemJpg");
  EXPECT_EQ(object.value("size").toString(), "outputSizeItemFixed2048");
  // The flags have to be JSON booleans, since a text under a flag key makes the next load throw.
  EXPECT_TRUE(object.value("supersample").isBool() && object.value("supersample").toBool());
  EXPECT_TRUE(object.value("invert").isBool() && object.value("invert").toBool());

  // Drops the store held in memory; otherwise the load below could succeed without the file being
  // read.
  platform::ApplicationData::ResetCurrent();
  OutputConfiguration loaded;
  loaded.LoadConfiguration();
  EXPECT_EQ(loaded.Naming(), "outputNamingItemCamel");
  EXPECT_EQ(loaded.Encoding(), "outputEncodingItemJpg");
  EXPECT_EQ(loaded.Size(), "outputSizeItemFixed2048");
  EXPECT_TRUE(loaded.Supersample());
  EXPECT_TRUE(loaded.Invert());
  EXPECT_EQ(loaded.Filename(), std::nullopt);

  // Saving no value and the empty text: each loads back as it was saved.
  loaded.Naming(std::nullopt);
  loaded.Encoding("");
  loaded.Supersample(false);
  loaded.SaveConfiguration();
  platform::ApplicationData::ResetCurrent();
  OutputConfiguration again;
  again.LoadConfiguration();
  EXPECT_EQ(again.Naming(), std::nullopt);
  EXPECT_EQ(again.Encoding(), "");
  EXPECT_FALSE(again.Supersample());
  // Not changed since the first load, so it must survive a load followed by a save.
  EXPECT_TRUE(again.Invert());
}

// The fixture already derives from the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class MissingKey : public ConfigurationStore, public ::testing::WithParamInterface<const char*> {};

// One key missing from an otherwise filled store: that one reads as no value (or
// off), overwriting what the property held, and the other four load.
TEST_P(MissingKey, ReadsAsNoValueAndTheOthersLoad) {
  // The three texts differ from those of Fill, so a loaded text cannot be mistaken for a kept one.
  // The flags are true in both, so for them the telling case is the missing key, which must turn
  // true into false.
  QJsonObject object{{"naming", "outputNamingItemDotLower"},
                     {"encoding", "outputEncodingItemBmp"},
                     {"size", "outputSizeItemNative"},
                     {"supersample", true},
                     {"invert", true}};
  const std::string missing = GetParam();
  object.remove(QString::fromStdString(missing));
  WriteSettingsFile(QJsonDocument(object).toJson().toStdString());

  OutputConfiguration c;
  Fill(c);
  c.LoadConfiguration();
  // The wrapper gives both branches of the conditional a common type, which std::nullopt and a
  // plain literal lack. With "size" missing, for example, this expects the DotLower text and only
  // Size is expected to have no value.
  EXPECT_EQ(c.Naming(), missing == "naming" ? std::nullopt : OptionalText("outputNamingItemDotLower"));
  EXPECT_EQ(c.Encoding(), missing == "encoding" ? std::nullopt : OptionalText("outputEncodingItemBmp"));
  EXPECT_EQ(c.Size(), missing == "size" ? std::nullopt : OptionalText("outputSizeItemNative"));
  EXPECT_EQ(c.Supersample(), missing != "supersample");
  EXPECT_EQ(c.Invert(), missing != "invert");
}

INSTANTIATE_TEST_SUITE_P(Keys, MissingKey, ::testing::Values("naming", "encoding", "size", "supersample", "invert"));

// A text under a flag key fails the load: the three texts have been replaced by
// then, that flag and the later one keep their values.
TEST_F(ConfigurationStore, ATextUnderAFlagKeyFailsAfterTheTextsLoaded) {
  // The file says false for "invert" while Fill set true, so finding true afterwards shows that
  // the load stopped at "supersample" and never got that far.
  WriteSettingsFile(R"({"naming": "n", "encoding": "e", "size": "s", "supersample": "yes", "invert": false})");
  OutputConfiguration c;
  Fill(c);
  EXPECT_THROW(c.LoadConfiguration(), platform::ConversionError);
  EXPECT_EQ(c.Naming(), "n");
  EXPECT_EQ(c.Encoding(), "e");
  EXPECT_EQ(c.Size(), "s");
  EXPECT_TRUE(c.Supersample());
  EXPECT_TRUE(c.Invert());

  // Now the first flag is good and the second is not: Supersample becomes false before the load
  // fails, and Invert keeps true. The number 1 does not count as a flag. The absent "encoding" has
  // already been cleared by then.
  WriteSettingsFile(R"({"naming": "n2", "supersample": false, "invert": 1})");
  EXPECT_THROW(c.LoadConfiguration(), platform::ConversionError);
  EXPECT_EQ(c.Naming(), "n2");
  EXPECT_EQ(c.Encoding(), std::nullopt);
  EXPECT_FALSE(c.Supersample());
  EXPECT_TRUE(c.Invert());
}

TEST_F(ConfigurationStore, AFlagUnderATextKeyLoadsAsItsText) {
  // The conversion is lenient only in this direction: a boolean or a number under a text key
  // becomes its text, whereas a flag key takes neither a text nor a number.
  WriteSettingsFile(R"({"naming": true, "size": 4096})");
  OutputConfiguration c;
  c.LoadConfiguration();
  EXPECT_EQ(c.Naming(), "true");
  EXPECT_EQ(c.Size(), "4096");
  // The converted number is as good as an item name here, since the face size is read from the
  // digits in the text.
  EXPECT_EQ(c.GetFaceSize(), 4096);
}

TEST_F(ConfigurationStore, AGarbageFileLoadsAsEmptyAndTheNextSaveReplacesIt) {
  // Loading such a file must not throw; it acts like an empty store and clears what the instance
  // held.
  WriteSettingsFile("\x01garbage{{{ not json");
  OutputConfiguration c;
  Fill(c);
  c.LoadConfiguration();
  EXPECT_EQ(c.Naming(), std::nullopt);
  EXPECT_FALSE(c.Invert());

  // The load above cleared the settings, so they are filled again before saving.
  Fill(c);
  c.SaveConfiguration();
  // A file that parses and holds just the five keys shows that the garbage was replaced, not added
  // to.
  EXPECT_EQ(SettingsObject().size(), 5);
  platform::ApplicationData::ResetCurrent();
  OutputConfiguration loaded;
  loaded.LoadConfiguration();
  EXPECT_EQ(loaded.Naming(), "outputNamingItemCamel");
  EXPECT_TRUE(loaded.Supersample());
}

// ---------------------------------------------------------------------------------
// Derived values: no store involved.

struct EncodingCase {
  // Optional, so that the table can tell no value from the empty text; both end at PNG.
  OptionalText encoding;
  CanvasBitmapFileFormat format;
  const char* extension;
};

class Encoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(Encoding, GivesFormatAndExtensionWithPngAsTheFallBack) {
  OutputConfiguration c;
  c.Encoding(GetParam().encoding);
  EXPECT_EQ(c.GetFileFormat(), GetParam().format);
  EXPECT_EQ(c.GetFileExtension(), GetParam().extension);
}

// Items are matched exactly and with case: outputEncodingItemJPG and the bare "jpg" are unknown
// and fall back to PNG, just like no value.
INSTANTIATE_TEST_SUITE_P(Items, Encoding,
                         ::testing::Values(EncodingCase{"outputEncodingItemBmp", CanvasBitmapFileFormat::Bmp, "bmp"},
                                           EncodingCase{"outputEncodingItemJpg", CanvasBitmapFileFormat::Jpeg, "jpg"},
                                           EncodingCase{"outputEncodingItemPng", CanvasBitmapFileFormat::Png, "png"},
                                           EncodingCase{"outputEncodingItemJPG", CanvasBitmapFileFormat::Png, "png"},
                                           EncodingCase{"jpg", CanvasBitmapFileFormat::Png, "png"},
                                           EncodingCase{"", CanvasBitmapFileFormat::Png, "png"},
                                           EncodingCase{std::nullopt, CanvasBitmapFileFormat::Png, "png"}));

// Pins the numbers behind the names. Reordering the enumerators would leave the comparisons by
// name intact but fail here.
TEST(FileFormatValues, MatchTheEncoderEnumeration) {
  EXPECT_EQ(static_cast<int>(CanvasBitmapFileFormat::Bmp), 1);
  EXPECT_EQ(static_cast<int>(CanvasBitmapFileFormat::Png), 2);
  EXPECT_EQ(static_cast<int>(CanvasBitmapFileFormat::Jpeg), 3);
}

// The worked names for pano.jpg in JPEG: six faces by four patterns, with and
// without inversion (which exchanges only the left and right names).
struct NamingRow {
  const char* naming;
  const char* names[6];  // front, right, back, left, up, down
};

// Each case pairs one row with one setting of the inversion flag: four patterns by two settings
// make eight cases of six names.
class Naming : public ::testing::TestWithParam<std::tuple<NamingRow, bool>> {};

TEST_P(Naming, GivesTheWorkedNames) {
  const auto& [row, invert] = GetParam();
  OutputConfiguration c;
  c.Naming(row.naming);
  c.Encoding("outputEncodingItemJpg");
  c.Invert(invert);
  const char* faces[6] = {"front", "right", "back", "left", "up", "down"};
  for (int k = 0; k < 6; ++k) {
    // The index of the name to expect, which is the face's own unless inversion applies. With
    // inversion, "right" (1) expects entry 3, so the underscore pattern gives pano_left.jpg;
    // front, back, up and down keep their own.
    int expected = k;
    if (invert && k == 1) expected = 3;
    if (invert && k == 3) expected = 1;
    EXPECT_EQ(c.GetOutputFileName(faces[k], "pano.jpg"), row.names[expected]) << faces[k];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Naming,
    ::testing::Combine(::testing::Values(NamingRow{"outputNamingItemDotLower",
                                                   {"pano.front.jpg", "pano.right.jpg", "pano.back.jpg",
                                                    "pano.left.jpg", "pano.up.jpg", "pano.down.jpg"}},
                                         NamingRow{"outputNamingItemUnderscore",
                                                   {"pano_front.jpg", "pano_right.jpg", "pano_back.jpg",
                                                    "pano_left.jpg", "pano_up.jpg", "pano_down.jpg"}},
                                         NamingRow{"outputNamingItemCamel",
                                                   {"panoFront.jpg", "panoRight.jpg", "panoBack.jpg", "panoLeft.jpg",
                                                    "panoUp.jpg", "panoDown.jpg"}},
                                         NamingRow{
                                             "outputNamingItemFaceOnly",
                                             {"front.jpg", "right.jpg", "back.jpg", "left.jpg", "up.jpg", "down.jpg"}}),
                       ::testing::Bool()));

// Inputs off the usual path. The pattern, encoding and file name may each be absent, which differs
// from being empty; the face name may not.
struct OddName {
  OptionalText naming;
  OptionalText encoding;
  bool invert;
  const char* face;
  OptionalText fileName;
  const char* expected;
};

// Two rules on matching show in the table. A pattern that is unknown, empty or absent gives the
// face name alone, even if only its case is wrong, as in outputNamingItemcamel. Inversion also
// matches exactly, so "Left" is not exchanged and yields pano.Left.jpg.
class OddNames : public ::testing::TestWithParam<OddName> {};

TEST_P(OddNames, FollowTheReplacementRules) {
  const OddName& o = GetParam();
  OutputConfiguration c;
  c.Naming(o.naming);
  c.Encoding(o.encoding);
  c.Invert(o.invert);
  EXPECT_EQ(c.GetOutputFileName(o.face, o.fileName), o.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddNames,
    ::testing::Values(
        OddName{"outputNamingItemDotLower", "outputEncodingItemPng", false, "front", "my.pano.jpg",
                "my.pano.front.png"},
        OddName{"outputNamingItemDotLower", "outputEncodingItemPng", false, "front", "pano", "pano.front.png"},
        OddName{"outputNamingItemDotLower", "outputEncodingItemPng", false, "front", ".jpg", ".front.png"},
        OddName{"outputNamingItemCamel", "outputEncodingItemPng", false, "front", std::nullopt, "Front.png"},
        OddName{"outputNamingItemUnderscore", "outputEncodingItemBmp", false, "front", "a[face].jpg",
                "a[face]_front.bmp"},
        OddName{"outputNamingItemCamel", "outputEncodingItemBmp", false, "up", "[name][ext].png", "[name][ext]Up.bmp"},
        OddName{"outputNamingItemCamel", "outputEncodingItemJpg", true, "left", "pano.jpg", "panoRight.jpg"},
        OddName{"outputNamingItemDotLower", "outputEncodingItemJpg", true, "Left", "pano.jpg", "pano.Left.jpg"},
        OddName{"outputNamingItemCamel", std::nullopt, false, "x", "pano.jpg", "panoX.png"},
        OddName{"outputNamingItemcamel", std::nullopt, false, "front", "pano.jpg", "front.png"},
        OddName{"", std::nullopt, false, "front", "pano.jpg", "front.png"},
        OddName{std::nullopt, std::nullopt, true, "right", "pano.jpg", "left.png"}));

TEST(OutputFileName, NeedsAFaceName) {
  OutputConfiguration c;
  // Empty and absent are refused alike for the face, while an absent file name is allowed.
  EXPECT_THROW(c.GetOutputFileName("", "pano.jpg"), platform::ArgumentError);
  EXPECT_THROW(c.GetOutputFileName(std::nullopt, "pano.jpg"), platform::ArgumentError);
}

// The size item and the number read from it, with -1 where no usable number is found.
struct SizeCase {
  const char* size;
  std::int32_t expected;
};

class FaceSize : public ::testing::TestWithParam<SizeCase> {};

// Only the first run counts, and nothing after it is tried: "a12b34" gives 12.
TEST_P(FaceSize, ReadsTheFirstRunOfDigits) {
  OutputConfiguration c;
  c.Size(GetParam().size);
  EXPECT_EQ(c.GetFaceSize(), GetParam().expected);
}

// The result must fit 32 signed bits: 2147483647 is kept, and one more gives -1 without throwing.
// It is the value that counts, not the length, so a long run of zeros before 12 still gives 12.
// Zero is a real result, distinct from -1. A minus sign is not part of the run, so "-5" gives 5.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FaceSize,
    ::testing::Values(SizeCase{"outputSizeItemFixed8192", 8192}, SizeCase{"outputSizeItemFixed512", 512},
                      SizeCase{"outputSizeItemNative", -1}, SizeCase{"", -1}, SizeCase{"outputSizeItemFixed0", 0},
                      SizeCase{"000", 0}, SizeCase{"a12b34", 12}, SizeCase{"x0002048", 2048},
                      SizeCase{"2147483647", 2147483647}, SizeCase{"2147483648", -1},
                      SizeCase{"size99999999999999999999", -1}, SizeCase{"00000000000000000000012", 12},
                      // A digit of another script matches the pattern but
                      // reads as no number.
                      SizeCase{"x\u0663\u0664y12", -1}, SizeCase{"-5", 5}));

// No value at all throws, unlike the empty text, which gives -1. Callers therefore need a size set
// first.
TEST(FaceSizeNoValue, IsAnArgumentError) {
  OutputConfiguration c;
  EXPECT_THROW(c.GetFaceSize(), platform::ArgumentError);
}

TEST(ConfigurationText, ListsTheThreeItems) {
  OutputConfiguration c;
  // A property without a value prints as nothing after its label, so the labels and commas stay in
  // place. The order is fixed and does not depend on the order in which the properties are set.
  EXPECT_EQ(c.ToString(), "{encoding: , naming: , size: }");
  c.Encoding("outputEncodingItemPng");
  c.Naming("outputNamingItemCamel");
  c.Size("outputSizeItemFixed1024");
  EXPECT_EQ(c.ToString(),
            "{encoding: outputEncodingItemPng, naming: outputNamingItemCamel, size: outputSizeItemFixed1024}");
}

}  // namespace
}  // namespace orvane::engine
