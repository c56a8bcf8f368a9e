// The renderer's progress reports against its threads and its lifetime: a cancel at
// any progress event ends the export cleanly with exactly the files it promised,
// and reports queued for the user-interface thread keep their faces alive after the
// renderer has been disposed and destroyed. Built to run under ThreadSanitizer and
// AddressSanitizer as well as plainly.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/Renderer.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/Dispatcher.h"
#include "platform/Storage.h"
#include "support/TestEnvironment.h"

namespace orvane::engine {
namespace {

namespace fs = std::filesystem;
using graphics::CanvasBitmap;
using graphics::CanvasDevice;

constexpr const char* kNames[6] = {"front", "right", "back", "left", "up", "down"};

// A 256 × 128 panorama with a ramp in every channel, and everything else one export
// needs; faces of `faceSize` from the size item's digits.
struct ExportSetup {
  std::vector<std::uint8_t> pixels;
  std::shared_ptr<CanvasBitmap> source;
  platform::ByteArray sourceBytes;
  platform::ByteArray faceBytes;
  fs::path dir;
  std::shared_ptr<platform::StorageFolder> folder;
  std::shared_ptr<OutputConfiguration> config;
  std::vector<std::shared_ptr<CanvasBitmap>> previews;
  platform::CancellationTokenSource cancel;

  explicit ExportSetup(int faceSize) : pixels(256 * 128 * 4) {
    for (int i = 0; i < 256 * 128; ++i) {
      pixels[4 * i] = static_cast<std::uint8_t>(i);
      pixels[4 * i + 1] = static_cast<std::uint8_t>(i >> 8);
      pixels[4 * i + 2] = static_cast<std::uint8_t>(i * 7);
      pixels[4 * i + 3] = 255;
    }
    auto device = CanvasDevice::GetSharedDevice();
    source = CanvasBitmap::CreateFromBytes(*device, std::span(pixels), 256, 128,
                                           graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
    sourceBytes = source->GetPixelBytes();
    faceBytes = platform::MakeByteArray(std::size_t{1024} * 1024 * 4);
    dir = orvane::testing::MakeTempDir("lifetime");
    folder = std::make_shared<platform::StorageFolder>(dir.string());
    config = std::make_shared<OutputConfiguration>();
    config->Encoding(std::string("outputEncodingItemBmp"));  // the quickest encoder
    config->Size("outputSizeItemFixed" + std::to_string(faceSize));
    config->Naming(std::string("outputNamingItemFaceOnly"));
    config->Filename(std::string("pano.jpg"));
    for (int i = 0; i < 6; ++i)
      previews.push_back(CanvasBitmap::CreateFromSoftwareBitmap(
          *device, graphics::SoftwareBitmap(graphics::BitmapPixelFormat::Bgra8, faceSize, faceSize,
                                            graphics::BitmapAlphaMode::Premultiplied)));
  }

  std::shared_ptr<Renderer> MakeRenderer() {
    return std::make_shared<Renderer>(source, sourceBytes, faceBytes, 1024, folder, config, previews[0], previews[1],
                                      previews[2], previews[3], previews[4], previews[5], cancel.Token());
  }

  int FilesPresent() const {
    int n = 0;
    for (const char* name : kNames) n += fs::exists(dir / (std::string(name) + ".bmp"));
    return n;
  }
};

// Faces of 512: 262,144 samples, so two sampler events and one face event each,
// 18 events in all. A cancel at event n (counted in the order the events are
// raised, on whichever thread) must end the export without an error and with the
// files that were there at that event: a cancel inside a face's sampling gives
// that face no file, a cancel at its closing event leaves its file and ends the
// loop there.
class CancelAtEveryEventTest : public ::testing::TestWithParam<int> {};

TEST_P(CancelAtEveryEventTest, EndsCleanlyWithTheFilesOfThatMoment) {
  ExportSetup s(512);
  auto renderer = s.MakeRenderer();
  const int target = GetParam();
  std::atomic<int> events{0};
  std::atomic<int> filesAtCancel{-1};
  std::atomic<int> eventsAfterCancel{0};
  renderer->Updated([&](Renderer&, const UpdateStatusEventArgs& e) {
    // Reading every face's counters while the workers write them.
    std::int64_t sum = 0;
    for (const auto& face : *e.Faces()) sum += face->ProcessedPixels() + face->ProcessingTime();
    EXPECT_GE(sum, 0);
    const int n = events.fetch_add(1);
    if (n == target) {
      filesAtCancel = s.FilesPresent();
      s.cancel.Cancel();
    } else if (n > target) {
      ++eventsAfterCancel;
    }
  });
  EXPECT_NO_THROW(renderer->GenerateFaces());
  renderer->Dispose();
  ASSERT_GE(filesAtCancel.load(), 0) << "only " << events.load() << " events";
  EXPECT_EQ(s.FilesPresent(), filesAtCancel.load());
  // Every file is a complete face: it decodes at the face size.
  for (int i = 0; i < s.FilesPresent(); ++i) {
    auto stream = platform::StorageFile((s.dir / (std::string(kNames[i]) + ".bmp")).string())
                      .Open(platform::FileAccessMode::Read);
    EXPECT_EQ(CanvasBitmap::Load(*CanvasDevice::GetSharedDevice(), *stream)->SizeInPixels(),
              (graphics::BitmapSize{512, 512}));
  }
  // After the cancel: at most the other workers' sampler events and the one closing
  // event of the face under way.
  EXPECT_LE(eventsAfterCancel.load(), 3);
  // Nothing but the face files is left in the folder (no temporary).
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(s.dir)) ++entries;
  EXPECT_EQ(entries, filesAtCancel.load());
}

INSTANTIATE_TEST_SUITE_P(Events, CancelAtEveryEventTest, ::testing::Range(0, 18));

// The page's way with progress: the handler queues each report for the
// user-interface thread and returns. The queue is only run after the export has
// ended and the renderer has been disposed and destroyed; every report still
// reaches live faces with their names, final counters and preview bitmaps.
TEST(RendererLifetimeTest, QueuedReportsKeepTheFacesAliveAfterDispose) {
  auto s = std::make_unique<ExportSetup>(512);
  auto renderer = s->MakeRenderer();
  std::weak_ptr<const FaceList> faces = renderer->Faces();
  std::atomic<int> queued{0};
  std::atomic<int> ran{0};
  std::atomic<int> wrong{0};
  renderer->Updated([&](Renderer&, const UpdateStatusEventArgs& e) {
    ++queued;
    platform::CoreApplication::MainView().CoreWindow().Dispatcher().RunAsync(
        platform::CoreDispatcherPriority::Normal, [report = e, &ran, &wrong] {
          const auto& list = *report.Faces();
          for (int i = 0; i < 6; ++i) {
            const Face& face = *list[i];
            wrong += face.Name() != kNames[i];
            wrong += face.ProcessedPixels() > face.TotalPixels();
            wrong += face.Bitmap()->SizeInPixels().Width != 512;
          }
          ++ran;
        });
  });
  // On a thread of its own, as the page's pool task; the user-interface thread
  // (this one) runs no queued item meanwhile.
  std::thread worker([&] { renderer->GenerateFaces(); });
  worker.join();
  renderer->Dispose();
  renderer.reset();
  s.reset();  // the previews, the configuration and the buffers of the export too
  EXPECT_FALSE(faces.expired()) << "nothing but the queued reports holds the faces now";
  EXPECT_EQ(queued.load(), 18);

  QElapsedTimer timer;
  timer.start();
  while (ran.load() < queued.load() && timer.elapsed() < 120000)  // a hang guard only
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(ran.load(), queued.load());
  EXPECT_EQ(wrong.load(), 0);
  // Once every item has run and been dropped, so are the faces.
  for (int i = 0; i < 10 && !faces.expired(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(faces.expired());
}

}  // namespace
}  // namespace orvane::engine
