// Awkward source images, made at test time, each picked through the page as a user
// would. Every one either loads with the right pixels (against ImageMagick's own
// decode, or the pixels the generator put there), or fails with the page's message
// and one dialog while the source loaded before it stays held. Huge headers must
// fail before any pixel memory is reserved.
#include <QByteArray>
#include <QImage>
#include <QMessageBox>
#include <QProcess>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <sys/stat.h>

#include "AppTestSupport.h"
#include "graphics/ImageCodecs.h"
#include "platform/Streams.h"
#include "support/TestEnvironment.h"
#include "xaml/MessageDialog.h"

namespace orvane::app::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// ---- making the corpus ----

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs ImageMagick's convert; its standard output when asked for.
QByteArray Convert(const QStringList& arguments) {
  QProcess process;
  process.start("convert", arguments);
  EXPECT_TRUE(process.waitForFinished(-1)) << arguments.join(' ').toStdString();
  EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString() << "\n"
                                   << process.readAllStandardError().toStdString();
  return process.readAllStandardOutput();
}

QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

// A picture with something different in every row and column, so that a swapped
// channel, a flipped row order or a shifted column shows.
QStringList Pattern(int width, int height) {
  return {"-size",
          QString("%1x%2").arg(width).arg(height),
          "gradient:red-blue",
          "(",
          "-size",
          QString("%1x%2").arg(height).arg(width),
          "gradient:lime-black",
          "-rotate",
          "90",
          ")",
          "-compose",
          "plus",
          "-composite",
          "-depth",
          "8"};
}

void Make(const fs::path& file, const QStringList& before, const QString& target) {
  Convert(before + QStringList{target});
  ASSERT_TRUE(fs::exists(file)) << target.toStdString();
}

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

// A real small PNG whose header (with a correct checksum) claims another size.
void PngClaiming(const fs::path& file, std::uint32_t width, std::uint32_t height) {
  const fs::path small = file.string() + ".small.png";
  Make(small, Pattern(8, 4), Q(small));
  Bytes png = ReadAll(small);
  ASSERT_GE(png.size(), 33u);
  ASSERT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  PutBe32(&png[16], width);
  PutBe32(&png[20], height);
  PutBe32(&png[29], Crc32(&png[12], 17));
  WriteAll(file, png);
}

// A real small baseline JPEG whose frame header claims another size.
void JpegClaiming(const fs::path& file, std::uint16_t width, std::uint16_t height) {
  const fs::path small = file.string() + ".small.jpg";
  Make(small, Pattern(8, 8), Q(small));
  Bytes jpeg = ReadAll(small);
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(height);
      jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(width);
      WriteAll(file, jpeg);
      return;
    }
  FAIL() << "no baseline frame header in the JPEG ImageMagick wrote";
}

// The first `fraction` of a file ImageMagick wrote, less `drop` more bytes.
void Truncated(const fs::path& file, const QStringList& before, double fraction, std::size_t drop = 0) {
  const fs::path whole = file.string() + ".whole" + file.extension().string();
  Make(whole, before, Q(whole));
  Bytes bytes = ReadAll(whole);
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction) - drop);
  WriteAll(file, bytes);
}

// A bottom-up 24-bit BMP turned top-down: the height negated and the rows reversed.
void TopDownBmp(const fs::path& file) {
  const fs::path bottomUp = file.string() + ".bottomup.bmp";
  Make(bottomUp, Pattern(13, 6) + QStringList{"-type", "TrueColor"}, "BMP3:" + Q(bottomUp));
  Bytes bmp = ReadAll(bottomUp);
  const std::uint32_t offset = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | static_cast<std::uint32_t>(bmp[13]) << 24;
  const std::int32_t width = bmp[18] | bmp[19] << 8 | bmp[20] << 16 | bmp[21] << 24;
  const std::int32_t height = bmp[22] | bmp[23] << 8 | bmp[24] << 16 | bmp[25] << 24;
  ASSERT_EQ(bmp[28], 24);
  ASSERT_GT(height, 0);
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  ASSERT_GE(bmp.size(), offset + stride * height);
  Bytes out = bmp;
  for (std::int32_t y = 0; y < height; ++y)
    std::copy_n(bmp.begin() + offset + y * stride, stride, out.begin() + offset + (height - 1 - y) * stride);
  const std::uint32_t negative = static_cast<std::uint32_t>(-height);
  for (int k = 0; k < 4; ++k) out[22 + k] = static_cast<std::uint8_t>(negative >> (8 * k));
  WriteAll(file, out);
}

// The export test's panorama, 16384 × 8192, written by our own PNG encoder (fast,
// and the pixels are known): front red, back blue, the sides green and yellow, up
// white, down black.
constexpr int kBigWidth = 16384, kBigHeight = 8192;

std::vector<std::uint8_t> BigPanoramaPixels() {
  constexpr int w = kBigWidth, h = kBigHeight;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      std::uint8_t r, g, b;
      if (y < h / 3) {
        r = g = b = 255;
      } else if (y >= h * 2 / 3) {
        r = g = b = 0;
      } else if (x < w / 8 || x >= w * 7 / 8) {
        r = 255, g = 0, b = 0;
      } else if (x < w * 3 / 8) {
        r = 0, g = 255, b = 0;
      } else if (x < w * 5 / 8) {
        r = 0, g = 0, b = 255;
      } else {
        r = 255, g = 255, b = 0;
      }
      row[4 * x] = b, row[4 * x + 1] = g, row[4 * x + 2] = r, row[4 * x + 3] = 255;
    }
  }
  return pixels;
}

void BigPanorama(const fs::path& file) {
  constexpr int w = kBigWidth, h = kBigHeight;
  const std::vector<std::uint8_t> pixels = BigPanoramaPixels();
  const graphics::ConstPixelView view{pixels.data(), w, h, static_cast<std::ptrdiff_t>(w) * 4,
                                      graphics::PixelFormat::Bgra8Premultiplied};
  WriteAll(file, graphics::EncodePng(view));
}

// ---- what a file must be, so the corpus holds what each row says ----

std::string Hex(const Bytes& b, std::size_t at, std::size_t n) {
  std::ostringstream s;
  for (std::size_t i = at; i < at + n && i < b.size(); ++i) s << std::hex << int(b[i]) << ' ';
  return s.str();
}

bool HasPngChunk(const Bytes& png, const char* type) {
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::size_t length = std::size_t{png[at]} << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::string(png.begin() + at + 4, png.begin() + at + 8) == type) return true;
    at += 12 + length;
  }
  return false;
}

// IHDR bit depth, colour type and interlace method.
void ExpectPng(const Bytes& png, int depth, int colourType, int interlace) {
  ASSERT_GE(png.size(), 29u);
  EXPECT_EQ(png[24], depth) << Hex(png, 16, 13);
  EXPECT_EQ(png[25], colourType) << Hex(png, 16, 13);
  EXPECT_EQ(png[28], interlace) << Hex(png, 16, 13);
}

// The JPEG's first frame marker (C0 baseline, C2 progressive) and component count.
void ExpectJpeg(const Bytes& jpeg, int frameMarker, int components) {
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC1 || jpeg[i + 1] == 0xC2)) {
      EXPECT_EQ(jpeg[i + 1], frameMarker);
      EXPECT_EQ(jpeg[i + 9], components);
      return;
    }
  ADD_FAILURE() << "no frame header";
}

// BITMAPINFOHEADER bit count and compression, and the sign of the height.
void ExpectBmp(const Bytes& bmp, int bitCount, int compression, bool topDown) {
  ASSERT_GE(bmp.size(), 34u);
  EXPECT_EQ(bmp[28], bitCount);
  EXPECT_EQ(bmp[30], compression);
  EXPECT_EQ((bmp[25] & 0x80) != 0, topDown);
}

// ---- the table ----

struct CorpusCase {
  const char* label;
  const char* fileName;
  std::function<void(const fs::path&)> make;
  std::function<void(const Bytes&)> check;  // what the file is; may be empty
  bool loads;
  int width = 0, height = 0;
  // How far a channel of the loaded pixels may be from ImageMagick's decode (with
  // alpha premultiplied): JPEG decoders may round the colour conversion apart.
  int tolerance = 0;
  bool referenceByImageMagick = true;
  // Export after the load: 0 no, -1 at native size, else that fixed size.
  int exportFace = 0;
  // A header claiming a huge size: prove no pixel memory was reserved.
  bool huge = false;
  // Text that the log line before the failure message must hold (the reason).
  const char* reason = nullptr;
};

std::ostream& operator<<(std::ostream& os, const CorpusCase& c) { return os << c.label; }

CorpusCase Loads(const char* label, const char* fileName, std::function<void(const fs::path&)> make,
                 std::function<void(const Bytes&)> check, int width, int height, int tolerance = 0,
                 int exportFace = 0) {
  CorpusCase c{label, fileName, std::move(make), std::move(check), true};
  c.width = width;
  c.height = height;
  c.tolerance = tolerance;
  c.exportFace = exportFace;
  return c;
}

CorpusCase Fails(const char* label, const char* fileName, std::function<void(const fs::path&)> make, bool huge = false,
                 const char* reason = nullptr) {
  CorpusCase c{label, fileName, std::move(make), {}, false};
  c.huge = huge;
  c.reason = reason;
  return c;
}

// A small real JPEG followed by zeros up to `size` bytes (a sparse file).
void JpegPaddedTo(const fs::path& file, std::uintmax_t size) {
  Make(file, Pattern(8, 8), Q(file));
  fs::resize_file(file, size);
}

std::function<void(const fs::path&)> Magick(QStringList before, QString prefix = {}) {
  return [before, prefix](const fs::path& f) { Make(f, before, prefix + Q(f)); };
}

const CorpusCase kCases[] = {
    // Headers that claim more than any device allows: refused before any allocation.
    Fails(
        "png_60000x30000", "huge.png", [](const fs::path& f) { PngClaiming(f, 60000, 30000); }, true),
    Fails(
        "jpeg_60000x30000", "huge.jpg", [](const fs::path& f) { JpegClaiming(f, 60000, 30000); }, true),
    Fails(
        "png_16385x8192", "wide.png", [](const fs::path& f) { PngClaiming(f, 16385, 8192); }, true),
    Fails(
        "jpeg_16385x8192", "wide.jpg", [](const fs::path& f) { JpegClaiming(f, 16385, 8192); }, true),
    // Damaged files.
    Fails("jpeg_truncated", "cut.jpg",
          [](const fs::path& f) {
            Truncated(f, Pattern(256, 128) + QStringList{"-quality", "95"}, 0.6);
          }),
    Fails("jpeg_progressive_truncated", "cutp.jpg",
          [](const fs::path& f) {
            Truncated(f, Pattern(256, 128) + QStringList{"-interlace", "JPEG"}, 0.5);
          }),
    Fails("png_truncated", "cut.png", [](const fs::path& f) { Truncated(f, Pattern(256, 128), 0.5); }),
    // Every pixel there, but the closing chunk (12 bytes) missing.
    Fails("png_without_its_end", "noend.png", [](const fs::path& f) { Truncated(f, Pattern(64, 32), 1.0, 12); }),
    Fails("bmp_truncated", "cut.bmp",
          [](const fs::path& f) {
            Truncated(f, Pattern(64, 32) + QStringList{"-type", "TrueColor"}, 0.7);
          }),
    Fails("zero_bytes", "empty.png", [](const fs::path& f) { WriteAll(f, {}); }),
    Fails("text_named_jpg", "notes.jpg",
          [](const fs::path& f) { std::ofstream(f) << "These are my holiday notes, not a picture.\n"; }),
    // Files that are no images at all: refused before anything is read or reserved.
    Fails(
        "named_pipe", "pipe.jpg", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0); }, true,
        "is not a regular file: it is a named pipe"),
    Fails(
        "link_to_dev_zero", "zero.jpg", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, true,
        "is not a regular file: it is a character device"),
    Fails(
        "larger_than_any_source", "padded.jpg",
        [](const fs::path& f) { JpegPaddedTo(f, platform::kReadToEndLimit + 1); }, true),
    // Sizes at and below the limits.
    [] {
      CorpusCase c = Loads("png_16384x8192", "big.png", BigPanorama, {}, 16384, 8192, 0, 512);
      c.referenceByImageMagick = false;  // its pixels are known; checked by the export
      return c;
    }(),
    Loads("png_1x1", "dot.png", Magick({"-size", "1x1", "xc:#3366cc"}), {}, 1, 1, 0, -1),
    Loads("png_3x1", "three.png", Magick({"-size", "1x3", "gradient:red-blue", "-rotate", "-90", "-depth", "8"}), {}, 3,
          1, 0, -1),
    Loads("png_odd_width", "odd.png", Magick(Pattern(1001, 500)), {}, 1001, 500, 0, -1),
    Loads("png_not_2_to_1", "square.png", Magick(Pattern(300, 300)), {}, 300, 300, 0, -1),
    // JPEG kinds.
    Loads(
        "jpeg_baseline", "base.jpg", Magick(Pattern(65, 33) + QStringList{"-quality", "90"}),
        [](const Bytes& b) { ExpectJpeg(b, 0xC0, 3); }, 65, 33, 1),
    Loads(
        "jpeg_progressive", "prog.jpg", Magick(Pattern(65, 33) + QStringList{"-interlace", "JPEG"}),
        [](const Bytes& b) { ExpectJpeg(b, 0xC2, 3); }, 65, 33, 1),
    Loads(
        "jpeg_greyscale", "grey.jpg", Magick(Pattern(40, 20) + QStringList{"-colorspace", "Gray"}),
        [](const Bytes& b) { ExpectJpeg(b, 0xC0, 1); }, 40, 20, 1),
    Loads(
        "jpeg_cmyk", "cmyk.jpg", Magick(Pattern(40, 20) + QStringList{"-colorspace", "CMYK"}),
        [](const Bytes& b) { ExpectJpeg(b, 0xC0, 4); }, 40, 20, 2),
    // PNG kinds.
    Loads(
        "png_rgb", "rgb.png", Magick(Pattern(37, 19)), [](const Bytes& b) { ExpectPng(b, 8, 2, 0); }, 37, 19),
    Loads(
        "png_16bit", "deep.png", Magick(Pattern(37, 19) + QStringList{"-depth", "16"}, "PNG48:"),
        [](const Bytes& b) { ExpectPng(b, 16, 2, 0); }, 37, 19, 1),
    Loads(
        "png_palette_with_transparency", "palette.png",
        Magick({"-size", "16x8", "gradient:red-blue", "-alpha", "set", "-channel", "A", "-fx", "i<5?0:1", "+channel"},
               "PNG8:"),
        [](const Bytes& b) {
          ExpectPng(b, 8, 3, 0);
          EXPECT_TRUE(HasPngChunk(b, "tRNS"));
        },
        16, 8),
    Loads(
        "png_grey_with_alpha", "greya.png",
        Magick({"-size", "16x8", "gradient:white-black", "-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel",
                "-define", "png:color-type=4", "-define", "png:bit-depth=8"}),
        [](const Bytes& b) { ExpectPng(b, 8, 4, 0); }, 16, 8, 1),
    Loads(
        "png_interlaced", "adam7.png", Magick(Pattern(37, 19) + QStringList{"-interlace", "PNG"}),
        [](const Bytes& b) { ExpectPng(b, 8, 2, 1); }, 37, 19),
    // BMP kinds.
    Loads(
        "bmp_24bit", "rgb.bmp", Magick(Pattern(13, 6) + QStringList{"-type", "TrueColor"}, "BMP3:"),
        [](const Bytes& b) { ExpectBmp(b, 24, 0, false); }, 13, 6),
    Loads(
        "bmp_32bit_alpha", "rgba.bmp",
        Magick(Pattern(13, 6) + QStringList{"-alpha", "set", "-channel", "A", "-fx", "0.25+i/w/2", "+channel"}, "BMP:"),
        [](const Bytes& b) { ExpectBmp(b, 32, 3, false); }, 13, 6, 1),
    Loads(
        "bmp_palette", "palette.bmp",
        Magick(Pattern(13, 6) + QStringList{"-type", "Palette", "-compress", "None"}, "BMP3:"),
        [](const Bytes& b) { ExpectBmp(b, 8, 0, false); }, 13, 6),
    Loads(
        "bmp_rle8", "rle.bmp", Magick(Pattern(13, 6) + QStringList{"-type", "Palette", "-compress", "RLE"}, "BMP3:"),
        [](const Bytes& b) { ExpectBmp(b, 8, 1, false); }, 13, 6),
    Loads(
        "bmp_top_down", "topdown.bmp", TopDownBmp, [](const Bytes& b) { ExpectBmp(b, 24, 0, true); }, 13, 6),
};

// ---- memory of this process ----

// A field of /proc/self/status in KiB.
std::int64_t StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  return -1;
}

class SourceCorpusTest : public AppFixture, public ::testing::WithParamInterface<CorpusCase> {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    LaunchWithEmptySettings();
    if (HasFatalFailure()) return;
    dir = orvane::testing::MakeTempDir("corpus");
  }

  fs::path dir;
};

TEST_P(SourceCorpusTest, LoadsWithTheRightPixelsOrFailsWithTheMessage) {
  const CorpusCase& c = GetParam();
  MainPageTestAccess page = Access();

  // The source held before: a small proper image.
  const fs::path earlier = dir / "earlier.png";
  Make(earlier, Pattern(64, 32), Q(earlier));
  PickSource(earlier);
  ASSERT_NE(Page()->bitmapImage, nullptr);
  const auto held = Page()->bitmapImage;
  const auto heldBytes = Page()->bitmapBytes;
  const std::string heldDetails = page.SourceInformation().Text();

  const fs::path file = dir / c.fileName;
  c.make(file);
  if (::testing::Test::HasFatalFailure()) return;
  if (c.check) c.check(ReadAll(file));

  const std::int64_t sizeBefore = StatusKiB("VmSize"), peakBefore = StatusKiB("VmPeak");
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the resident peak (VmHWM)
  const std::int64_t residentBefore = StatusKiB("VmRSS");
  TryPickSource(file);
  const std::int64_t peakAfter = StatusKiB("VmPeak"), residentPeakAfter = StatusKiB("VmHWM");

  const auto dialogs = xaml::MessageDialog::OpenDialogs();
  if (!c.loads) {
    const std::string message = "Failed to load " + std::string(c.fileName) +
                                ". Sorry about that. Likely, one of two issues has occurred: (1) the image source is "
                                "larger than 16384 pixels wide or (2) the application ran out of memory.";
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->text().toStdString(), message);
    EXPECT_EQ(Lines(page.Log().Text()).back(), message);
    if (c.reason) {
      const auto lines = Lines(page.Log().Text());
      ASSERT_GE(lines.size(), 2u);
      EXPECT_NE(lines[lines.size() - 2].find(c.reason), std::string::npos) << lines[lines.size() - 2];
      EXPECT_NE(lines[lines.size() - 2].find(c.fileName), std::string::npos) << lines[lines.size() - 2];
    }
    dialogs[0]->done(0);
    ASSERT_TRUE(WaitUntil([&] { return page.SourceSelectionsRunning() == 0; }));
    EXPECT_TRUE(xaml::MessageDialog::OpenDialogs().empty());
    // The earlier source is still the one held, described and used.
    EXPECT_EQ(Page()->bitmapImage, held);
    EXPECT_EQ(Page()->bitmapBytes, heldBytes);
    EXPECT_EQ(page.SourceInformation().Text(), heldDetails);
    EXPECT_EQ(page.Configuration()->Filename(), "earlier.png");
    EXPECT_EQ(page.SourcePath().Text(), file.string());
    if (c.huge) {
      constexpr std::int64_t kGiB = 1 << 20;  // in KiB
      // A pixel buffer of the claimed size would be 7 GB (2 GB for 16385 × 8192):
      // neither the address space nor the resident set may have grown by that.
      if (peakBefore < sizeBefore + kGiB) {
        EXPECT_LT(peakAfter, sizeBefore + kGiB) << "VmSize " << sizeBefore << " KiB, VmPeak " << peakAfter << " KiB";
      } else {
        ADD_FAILURE() << "an earlier test in this process raised the peak address space; run this case alone";
      }
      EXPECT_LT(residentPeakAfter, residentBefore + kGiB / 4)
          << "VmRSS " << residentBefore << " KiB, VmHWM " << residentPeakAfter << " KiB";
    }
    return;
  }

  ASSERT_TRUE(dialogs.empty()) << dialogs[0]->text().toStdString();
  ASSERT_NE(Page()->bitmapImage, held);
  EXPECT_EQ(Page()->bitmapImage->SizeInPixels(),
            (graphics::BitmapSize{static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height)}));
  ASSERT_EQ(Page()->bitmapBytes->size(), static_cast<std::size_t>(c.width) * c.height * 4);
  EXPECT_EQ(page.Configuration()->Filename(), c.fileName);
  EXPECT_NE(page.SourceInformation().Text().find("Dimensions: " + std::to_string(c.width) + " \u00D7 " +
                                                 std::to_string(c.height)),
            std::string::npos);

  if (c.referenceByImageMagick) {
    // ImageMagick's decode as straight 8-bit RGBA, premultiplied here the way the
    // page keeps its pixels (blue, green, red, alpha).
    const QByteArray rgba = Convert({Q(file), "-colorspace", "sRGB", "-depth", "8", "-alpha", "on", "RGBA:-"});
    ASSERT_EQ(static_cast<std::size_t>(rgba.size()), Page()->bitmapBytes->size());
    const std::uint8_t* got = Page()->bitmapBytes->data();
    int worst = 0, worstAt = 0;
    for (int i = 0; i < c.width * c.height; ++i) {
      const auto* s = reinterpret_cast<const std::uint8_t*>(rgba.constData()) + 4 * i;
      const std::uint32_t a = s[3];
      const auto pre = [a](std::uint32_t v) { return static_cast<int>((v * a + 127) / 255); };
      const int expected[4] = {pre(s[2]), pre(s[1]), pre(s[0]), static_cast<int>(a)};
      for (int k = 0; k < 4; ++k) {
        const int d = std::abs(got[4 * i + k] - expected[k]);
        if (d > worst) worst = d, worstAt = i;
      }
    }
    EXPECT_LE(worst, c.tolerance) << "pixel " << worstAt % c.width << "," << worstAt / c.width;
  }

  if (std::string(c.label) == "png_16384x8192") {
    // Every byte as generated: a decoder helper once wiped a byte a page now and then.
    const std::vector<std::uint8_t> expected = BigPanoramaPixels();
    const std::uint8_t* got = Page()->bitmapBytes->data();
    std::size_t wrong = 0, first = 0;
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (got[i] != expected[i] && wrong++ == 0) first = i;
    EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first;
  }

  if (c.exportFace == 0) return;
  const fs::path output = dir / "out";
  fs::create_directories(output);
  PickFolder(output);
  Select(page.Size(), c.exportFace < 0 ? "outputSizeItemNative" : "outputSizeItemFixed" + std::to_string(c.exportFace));
  Select(page.Naming(), "outputNamingItemFaceOnly");
  page.Supersample().IsOn(false);
  page.Generate().click();
  WaitForExportEnd();
  EXPECT_TRUE(xaml::MessageDialog::OpenDialogs().empty());
  EXPECT_EQ(Lines(page.Log().Text()).back(), "Done for now.");
  // The native face is the source width divided by 4, rounded up.
  const int face = c.exportFace > 0 ? c.exportFace : (c.width + 3) / 4;
  for (const char* name : {"front", "right", "back", "left", "up", "down"}) {
    const QImage image(Q(output / (std::string(name) + ".png")));
    EXPECT_EQ(image.size(), QSize(face, face)) << name;
  }
  if (std::string(c.label) == "png_16384x8192") {
    const auto centre = [&](const char* name) {
      const QImage image(Q(output / (std::string(name) + ".png")));
      return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    EXPECT_EQ(centre("front"), QColor(255, 0, 0));
    EXPECT_EQ(centre("back"), QColor(0, 0, 255));
    EXPECT_EQ(centre("up"), QColor(255, 255, 255));
    EXPECT_EQ(centre("down"), QColor(0, 0, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, SourceCorpusTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) { return info.param.label; });

}  // namespace
}  // namespace orvane::app::testing
