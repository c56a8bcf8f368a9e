// A whole export without a window: decode a panorama, produce its six faces with
// the renderer into a folder, and print where the time went and the peak memory.
//
//   export_tool INPUT [--size native|512|1024|2048|4096|8192|N] [--encoding png|jpg|bmp]
//               [--supersample] [--invert] [--kernel avx512|avx2|portable] [--out DIR] [--keep]
//
// --kernel makes the sampler take that route (refused where the processor lacks
// it); without it the sampler takes the fastest this processor has.
// Without --out the faces go to a fresh temporary folder that is removed at the
// end (unless --keep). The settings store is pointed at a temporary folder too, so
// a run never touches the user's settings. Times are wall-clock milliseconds.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>
#include <QCoreApplication>

#include "engine/OutputConfiguration.h"
#include "engine/Renderer.h"
#include "engine/Sampler.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "graphics/SoftwareBitmap.h"
#include "platform/ByteBuffer.h"
#include "platform/Cancellation.h"
#include "platform/Storage.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s INPUT [--size native|N] [--encoding png|jpg|bmp] [--supersample] [--invert] "
               "[--kernel avx512|avx2|portable] [--out DIR] [--keep]\n",
               self);
  return 2;
}

std::filesystem::path MakeTempFolder(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  if (argc < 2) return Usage(argv[0]);
  std::string input;
  std::string size = "native";
  std::string encoding = "png";
  std::string out;
  bool supersample = false, invert = false, keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
      return argv[++i];
    };
    try {
      if (arg == "--size")
        size = value();
      else if (arg == "--encoding")
        encoding = value();
      else if (arg == "--out")
        out = value();
      else if (arg == "--supersample")
        supersample = true;
      else if (arg == "--invert")
        invert = true;
      else if (arg == "--keep")
        keep = true;
      else if (arg == "--kernel") {
        const std::string name = value();
        engine::SamplerKernel kernel = engine::SamplerKernel::Best;
        for (engine::SamplerKernel k :
             {engine::SamplerKernel::Avx512, engine::SamplerKernel::Avx2, engine::SamplerKernel::Portable})
          if (name == engine::SamplerKernelName(k)) kernel = k;
        if (kernel == engine::SamplerKernel::Best) {
          std::fprintf(stderr, "unknown kernel %s: avx512, avx2 or portable\n", name.c_str());
          return Usage(argv[0]);
        }
        if (!engine::HaveSamplerKernel(kernel)) {
          std::fprintf(stderr, "this processor (or build) has no %s kernel\n", name.c_str());
          return 2;
        }
        engine::SelectSamplerKernel(kernel);
      } else if (!arg.empty() && arg[0] == '-')
        return Usage(argv[0]);
      else
        input = arg;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      return Usage(argv[0]);
    }
  }
  if (input.empty()) return Usage(argv[0]);

  const auto settingsHome = MakeTempFolder("orvane-export-settings");
  setenv("XDG_CONFIG_HOME", settingsHome.c_str(), 1);
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName("Orvane");
  QCoreApplication::setApplicationName("Orvane");

  int status = 0;
  std::filesystem::path outFolder;
  bool removeOut = false;
  try {
    if (out.empty()) {
      outFolder = MakeTempFolder("orvane-export");
      removeOut = !keep;
    } else {
      outFolder = out;
      std::filesystem::create_directories(outFolder);
    }
    const auto t0 = Clock::now();
    auto device = graphics::CanvasDevice::GetSharedDevice();
    auto file = platform::StorageFile::GetFileFromPath(input);
    std::shared_ptr<graphics::CanvasBitmap> source;
    {
      auto stream = file->Open(platform::FileAccessMode::Read);
      source = graphics::CanvasBitmap::Load(*device, *stream);
    }
    const auto t1 = Clock::now();
    platform::ByteArray sourceBytes = source->GetPixelBytes();
    const auto t2 = Clock::now();

    // The page's face buffer: 16384² × 4 bytes, of which only the used part is ever
    // resident.
    constexpr std::int32_t kMaximumFaceWidth = 16384;
    auto faceBytes = platform::MakeByteArray(static_cast<std::size_t>(kMaximumFaceWidth) * kMaximumFaceWidth * 4);

    auto config = std::make_shared<engine::OutputConfiguration>();
    config->Encoding(std::string(encoding == "jpg" || encoding == "jpeg" ? "outputEncodingItemJpg"
                                 : encoding == "bmp"                     ? "outputEncodingItemBmp"
                                                                         : "outputEncodingItemPng"));
    config->Size(std::string(size == "native" ? "outputSizeItemNative" : "outputSizeItemFixed" + size));
    config->Naming(std::string("outputNamingItemFaceOnly"));
    config->Supersample(supersample);
    config->Invert(invert);
    config->Filename(file->Name());

    const std::int32_t faceSize = engine::Renderer::GetFaceDimension(*source, *config);
    std::vector<std::shared_ptr<graphics::CanvasBitmap>> previews;
    for (int i = 0; i < 6; ++i)
      previews.push_back(graphics::CanvasBitmap::CreateFromSoftwareBitmap(
          *device, graphics::SoftwareBitmap(graphics::BitmapPixelFormat::Bgra8, faceSize, faceSize,
                                            graphics::BitmapAlphaMode::Premultiplied)));
    platform::CancellationTokenSource cancel;
    auto folder = std::make_shared<platform::StorageFolder>(outFolder.string());
    engine::Renderer renderer(source, sourceBytes, faceBytes, kMaximumFaceWidth, folder, config, previews[0],
                              previews[1], previews[2], previews[3], previews[4], previews[5], cancel.Token());
    // The moment each face's own event arrives (its file is then in place), and the
    // last sampler event before it (about when its sampling ended). Sampler events
    // come from several workers at once.
    // A face's file counts as written once it is there with another modification
    // time than before the export (a folder given with --out may hold older files).
    std::mutex eventLock;
    std::vector<Clock::time_point> faceDone;
    std::vector<Clock::time_point> lastSample(6);
    std::vector<std::filesystem::file_time_type> before(6);
    for (std::size_t i = 0; i < 6; ++i) {
      std::error_code ec;
      before[i] = std::filesystem::last_write_time(outFolder / (*renderer.Faces())[i]->FileName(), ec);
      if (ec) before[i] = std::filesystem::file_time_type::min();
    }
    renderer.Updated([&](engine::Renderer&, const engine::UpdateStatusEventArgs& e) {
      const auto now = Clock::now();
      const auto& faces = *e.Faces();
      std::lock_guard guard(eventLock);
      const std::size_t next = faceDone.size();
      if (next >= faces.size()) return;
      std::error_code ec;
      const auto written = std::filesystem::last_write_time(outFolder / faces[next]->FileName(), ec);
      if (faces[next]->ProcessedPixels() == faces[next]->TotalPixels() && !ec && written != before[next])
        faceDone.push_back(now);
      else
        lastSample[next] = now;
    });
    const auto t3 = Clock::now();
    renderer.GenerateFaces();
    const auto t4 = Clock::now();
    const std::int32_t grid = (*renderer.Faces())[0]->TotalPixels();
    renderer.Dispose();

    std::uint64_t bytesWritten = 0;
    for (const auto& face : *renderer.Faces()) bytesWritten += std::filesystem::file_size(outFolder / face->FileName());

    std::printf("input          %s (%ux%u)\n", input.c_str(), source->SizeInPixels().Width,
                source->SizeInPixels().Height);
    std::printf("sampler        %s route\n", engine::SamplerKernelName(engine::BestSamplerKernel()));
    std::printf("faces          6 x %d px %s%s, grid %d samples, %.1f MiB written to %s%s\n", faceSize,
                encoding.c_str(), supersample ? " supersampled" : "", static_cast<int>(std::lround(std::sqrt(grid))),
                static_cast<double>(bytesWritten) / (1024.0 * 1024.0), outFolder.c_str(),
                removeOut ? " (removed)" : "");
    std::printf("decode         %8.1f ms\n", Milliseconds(t0, t1));
    std::printf("pixel copy     %8.1f ms\n", Milliseconds(t1, t2));
    std::printf("set-up         %8.1f ms\n", Milliseconds(t2, t3));
    auto previous = t3;
    for (std::size_t i = 0; i < faceDone.size(); ++i) {
      const auto& face = *(*renderer.Faces())[i];
      std::printf("face %-9s %8.1f ms", face.Name().c_str(), Milliseconds(previous, faceDone[i]));
      if (lastSample[i] > previous)  // only grids of 100,000 samples or more raise sampler events
        std::printf("  (sampling ended about %.1f ms in, then %.1f ms to scale, encode and write)",
                    Milliseconds(previous, lastSample[i]), Milliseconds(lastSample[i], faceDone[i]));
      std::printf("\n");
      previous = faceDone[i];
    }
    std::printf("generate       %8.1f ms\n", Milliseconds(t3, t4));
    std::printf("total          %8.1f ms\n", Milliseconds(t0, t4));
    std::printf("peak RSS       %8.1f MiB\n", PeakRssMiB());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export failed: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  if (removeOut) std::filesystem::remove_all(outFolder, ec);
  std::filesystem::remove_all(settingsHome, ec);
  return status;
}
