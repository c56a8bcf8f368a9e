#include "engine/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/CanvasDevice.h"
#include "graphics/CanvasDrawingSession.h"
#include "graphics/CanvasRenderTarget.h"
#include "graphics/Resampler.h"
#include "graphics/ScaleEffect.h"
#include "platform/Color.h"
#include "platform/Errors.h"
#include "platform/MemoryManager.h"
#include "platform/Parallel.h"

namespace orvane::engine {

namespace {

template <typename T>
const T& Required(const T& value, const char* name) {
  if (!value) throw platform::ArgumentError(std::string("The renderer needs its argument ") + name + ".");
  return value;
}

// Puts the memory manager's latency mode back when a face fails; after a face that
// completes, the face loop restores it itself, after the face's progress event.
class LatencyModeRestorer {
 public:
  explicit LatencyModeRestorer(platform::GCLatencyMode mode) : mode_(mode) {}
  ~LatencyModeRestorer() {
    if (armed_) platform::GCSettings::LatencyMode(mode_);
  }
  void Restore() {
    platform::GCSettings::LatencyMode(mode_);
    armed_ = false;
  }

 private:
  platform::GCLatencyMode mode_;
  bool armed_ = true;
};

// Columns a sampling task takes: 16 for a grid written whole (two sampler groups:
// whole 64-byte lines of every row on one worker), 8 for a strip of a scaled grid
// (16384 rows of it fill half a megabyte, which stays in the worker's cache for the
// vertical pass).
constexpr std::int32_t kColumnsPerTask = 16;
constexpr std::int32_t kColumnsPerStrip = 8;

// How one face is made, decided before its first sample. Two routes give the drawn
// face without the face buffer, to the byte; the third is the general one.
struct FacePlan {
  enum class Route {
    // An unscaled grid is the face itself: drawn on opaque black, each pixel keeps
    // its colour bytes and gets alpha 255, so the samples go straight into the
    // face-size target that way (made before sampling instead of after it).
    IntoTarget,
    // A scaled (supersampled) grid goes through the cubic's vertical pass strip by
    // strip as it is sampled, so the grid, up to a gigabyte, is never written out.
    InStrips,
    // Any other grid (a face of no known name, odd source bytes) is sampled into the
    // face buffer and drawn through the scale effect.
    ThroughFaceBuffer,
  };
  Route route = Route::ThroughFaceBuffer;
  std::int32_t faceSize = 0;
  graphics::Vector2 scale;  // from the grid to the face, per axis
  // The scaled grid's size, clipped to the face as drawing it onto the face-size
  // target clips it.
  int scaledWidth = 0;
  int scaledHeight = 0;
  // The strip route's vertical pass: only the resampler itself can tell whether it
  // takes strips, so the plan makes it.
  std::unique_ptr<graphics::StripResampler> strips;
};

FacePlan PlanFace(const SamplerContext& context, const FaceSamplingState& state, std::int32_t faceSize) {
  FacePlan plan;
  plan.faceSize = faceSize;
  plan.scale = Renderer::GetScale(faceSize, state.sampleWidth, state.sampleHeight);
  plan.scaledWidth = std::min(graphics::ScaledLength(state.sampleWidth, plan.scale.X), faceSize);
  plan.scaledHeight = std::min(graphics::ScaledLength(state.sampleHeight, plan.scale.Y), faceSize);
  if (!CanSampleInto(context, state)) return plan;
  if (plan.scale.X == 1.0f && plan.scale.Y == 1.0f) {
    if (state.sampleWidth == faceSize && state.sampleHeight == faceSize) plan.route = FacePlan::Route::IntoTarget;
    return plan;
  }
  plan.strips = std::make_unique<graphics::StripResampler>(state.sampleWidth, state.sampleHeight, plan.scaledWidth,
                                                           plan.scaledHeight, graphics::ResampleAxis{0.0, plan.scale.X},
                                                           graphics::ResampleAxis{0.0, plan.scale.Y});
  if (plan.strips->Applies())
    plan.route = FacePlan::Route::InStrips;
  else
    plan.strips.reset();
  return plan;
}

// Runs sample(x0, x1) over the grid's columns in tasks of `columnsPerTask` columns,
// on at most half of the processors, the calling thread being one of them.
template <typename Sample>
void SampleInTasks(std::int32_t gridWidth, std::int32_t columnsPerTask, const Sample& sample) {
  const std::int32_t tasks = (gridWidth + columnsPerTask - 1) / columnsPerTask;
  const int workers = std::max(1, platform::ProcessorCount() / 2);
  platform::ParallelFor(0, tasks, workers, [&](std::int32_t task) {
    const std::int32_t x0 = task * columnsPerTask;
    sample(x0, std::min(gridWidth, x0 + columnsPerTask));
  });
}

// After the last column: false for a cancelled face, which makes nothing more;
// otherwise the face's count is made complete.
bool CompleteSampling(const SamplerContext& context, Face& face) {
  if (context.cancellationToken.IsCancellationRequested()) return false;
  face.ProcessedPixels(face.TotalPixels());
  return true;
}

// The face-size render target on the shared device.
std::shared_ptr<graphics::CanvasRenderTarget> CreateFaceTarget(std::int32_t faceSize) {
  return graphics::CanvasRenderTarget::Create(*graphics::CanvasDevice::GetSharedDevice(), static_cast<float>(faceSize),
                                              static_cast<float>(faceSize), 96.0f);
}

// A face-size target cleared to opaque black, with draw(session) drawn on it. On a
// failure the session is released before the target.
template <typename Draw>
std::shared_ptr<graphics::CanvasRenderTarget> DrawOnBlack(std::int32_t faceSize, const Draw& draw) {
  auto target = CreateFaceTarget(faceSize);
  const auto session = target->CreateDrawingSession();
  session->Clear(platform::Colors::Black);
  draw(*session);
  session->Flush();
  session->Close();
  return target;
}

// The unscaled route. Nobody else can see the new target: the face's thread holds
// its pixels for writing while its workers sample into them.
std::shared_ptr<graphics::CanvasRenderTarget> SampleIntoTarget(const FacePlan& plan, const SamplerContext& context,
                                                               FaceSamplingState& state) {
  auto target = CreateFaceTarget(plan.faceSize);
  {
    const graphics::PixelWriteLock access(*target);
    const graphics::PixelView& pixels = access.Pixels();
    SampleInTasks(state.sampleWidth, kColumnsPerTask, [&](std::int32_t x0, std::int32_t x1) {
      SampleColumnsInto(context, state, x0, x1, pixels.data + static_cast<std::ptrdiff_t>(x0) * 4, pixels.stride, true);
    });
  }
  if (!CompleteSampling(context, *state.face)) return nullptr;
  return target;
}

// The supersampled route: each strip of columns goes through the vertical pass as
// soon as it is sampled; the horizontal pass finishes the scaled grid, which is
// then drawn unscaled.
std::shared_ptr<graphics::CanvasRenderTarget> SampleInStrips(FacePlan& plan, const SamplerContext& context,
                                                             FaceSamplingState& state) {
  graphics::StripResampler& strips = *plan.strips;
  SampleInTasks(state.sampleWidth, kColumnsPerStrip, [&](std::int32_t x0, std::int32_t x1) {
    // One strip buffer per worker thread, kept for the next strips and faces.
    thread_local std::vector<std::uint8_t> strip;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(kColumnsPerStrip) * 4;
    const std::size_t bytes = static_cast<std::size_t>(state.sampleHeight) * static_cast<std::size_t>(stride);
    if (strip.size() < bytes) strip.resize(bytes);
    const std::int32_t n = SampleColumnsInto(context, state, x0, x1, strip.data(), stride);
    if (n > 0)
      strips.AddStrip(graphics::ConstPixelView(strip.data(), n, state.sampleHeight, stride,
                                               graphics::PixelFormat::Bgra8Premultiplied),
                      x0);
  });
  if (!CompleteSampling(context, *state.face)) return nullptr;
  // The scaled grid, in a bitmap that only this face knows.
  const auto scaled = graphics::CanvasBitmap::CreateFromBytes(
      *state.face->Bitmap(),
      platform::MakeByteArray(static_cast<std::size_t>(plan.scaledWidth) * static_cast<std::size_t>(plan.scaledHeight) *
                              4),
      plan.scaledWidth, plan.scaledHeight, graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
  strips.Finish(graphics::PixelWriteLock(*scaled).Pixels());
  plan.strips.reset();
  auto target =
      DrawOnBlack(plan.faceSize, [&](graphics::CanvasDrawingSession& session) { session.DrawImage(*scaled); });
  scaled->Close();
  return target;
}

// The general route: the grid in the face buffer, as a bitmap over the buffer
// itself (no copy), scaled to the face size by the scale effect (by 1 without
// supersampling).
std::shared_ptr<graphics::CanvasRenderTarget> SampleThroughFaceBuffer(const FacePlan& plan,
                                                                      const SamplerContext& context,
                                                                      FaceSamplingState& state,
                                                                      const platform::ByteArray& faceBytes) {
  SampleInTasks(state.sampleWidth, kColumnsPerTask,
                [&](std::int32_t x0, std::int32_t x1) { SampleColumns(context, state, x0, x1); });
  if (!CompleteSampling(context, *state.face)) return nullptr;
  const auto grid =
      graphics::CanvasBitmap::CreateFromBytes(*state.face->Bitmap(), faceBytes, state.sampleWidth, state.sampleHeight,
                                              graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
  graphics::ScaleEffect effect;
  effect.Source = grid;
  effect.InterpolationMode = graphics::CanvasImageInterpolation::Cubic;
  effect.Scale = plan.scale;
  auto target = DrawOnBlack(plan.faceSize, [&](graphics::CanvasDrawingSession& session) { session.DrawImage(effect); });
  effect.Source.reset();
  grid->Close();
  return target;
}

// The shared tail of every route: encodes the drawn face into the face's file and
// shows it in the face's preview. On a failure the unclosed stream is released
// first, which leaves no file (and an old one intact).
void WriteAndShowFace(platform::StorageFolder& folder, const OutputConfiguration& configuration, Face& face,
                      graphics::CanvasRenderTarget& target, const platform::Stopwatch& timer) {
  const graphics::CanvasBitmapFileFormat fileFormat = configuration.GetFileFormat();
  // The face's file; nothing in the folder changes until the stream is closed.
  const auto file = folder.CreateFile(face.FileName(), platform::CreationCollisionOption::ReplaceExisting);
  const auto stream = file->Open(platform::FileAccessMode::ReadWrite);
  // Encode into the face's file with the encoder's defaults.
  target.Save(*stream, fileFormat);
  face.ProcessingTime(timer.ElapsedMilliseconds());
  // The preview shows the face: it takes over the target's pixels, which are
  // released next (the same pixels as a copy, without copying 16 MiB).
  face.Bitmap()->TakePixelsFrom(target);
  // Release the target, then close the stream: this is what puts the file in place.
  target.Close();
  stream->Close();
}

}  // namespace

Renderer::Renderer(std::shared_ptr<graphics::CanvasBitmap> bitmapImage, platform::ByteArray bitmapBytes,
                   platform::ByteArray faceBytes, std::int32_t maximumFaceWidth,
                   std::shared_ptr<platform::StorageFolder> outputFolder,
                   std::shared_ptr<OutputConfiguration> outputConfiguration,
                   std::shared_ptr<graphics::CanvasBitmap> faceFrontCanvasBitmap,
                   std::shared_ptr<graphics::CanvasBitmap> faceRightCanvasBitmap,
                   std::shared_ptr<graphics::CanvasBitmap> faceBackCanvasBitmap,
                   std::shared_ptr<graphics::CanvasBitmap> faceLeftCanvasBitmap,
                   std::shared_ptr<graphics::CanvasBitmap> faceUpCanvasBitmap,
                   std::shared_ptr<graphics::CanvasBitmap> faceDownCanvasBitmap,
                   platform::CancellationToken cancellationToken) {
  Required(bitmapImage, "bitmapImage");
  Required(bitmapBytes, "bitmapBytes");
  Required(faceBytes, "faceBytes");
  Required(outputFolder, "outputFolder");
  Required(outputConfiguration, "outputConfiguration");
  Required(faceFrontCanvasBitmap, "faceFrontCanvasBitmap");
  Required(faceRightCanvasBitmap, "faceRightCanvasBitmap");
  Required(faceBackCanvasBitmap, "faceBackCanvasBitmap");
  Required(faceLeftCanvasBitmap, "faceLeftCanvasBitmap");
  Required(faceUpCanvasBitmap, "faceUpCanvasBitmap");
  Required(faceDownCanvasBitmap, "faceDownCanvasBitmap");
  // The sampler's byte indices are 32-bit: the buffer of the largest grid must fit.
  const std::uint64_t side = maximumFaceWidth > 0 ? static_cast<std::uint64_t>(maximumFaceWidth) : 0;
  if (side == 0 || side * side * 4 > static_cast<std::uint64_t>(INT32_MAX) + 1 || faceBytes->size() < side * side * 4)
    throw platform::ArgumentError("The face buffer of " + std::to_string(faceBytes->size()) +
                                  " bytes does not hold a grid of " + std::to_string(maximumFaceWidth) +
                                  " samples on a side.");
  const auto sourceSize = bitmapImage->SizeInPixels();
  if (bitmapBytes->size() != static_cast<std::uint64_t>(sourceSize.Width) * sourceSize.Height * 4)
    throw platform::ArgumentError("The source bytes do not hold the source image's " +
                                  std::to_string(sourceSize.Width) + "×" + std::to_string(sourceSize.Height) +
                                  " pixels at four bytes a pixel.");

  // The fixed turn of the panorama.
  rotationDegrees_ = 180;
  // The six faces in export order, each in its cell of the 4 × 3 cross.
  faces_ = std::make_shared<FaceList>();
  faces_->reserve(6);
  faces_->push_back(std::make_shared<Face>("front", 1, 1, std::move(faceFrontCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("right", 2, 1, std::move(faceRightCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("back", 3, 1, std::move(faceBackCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("left", 0, 1, std::move(faceLeftCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("up", 1, 0, std::move(faceUpCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("down", 1, 2, std::move(faceDownCanvasBitmap), *outputConfiguration));
  // The rest, as given.
  bitmapImage_ = std::move(bitmapImage);
  faceBytes_ = std::move(faceBytes);
  outputFolder_ = std::move(outputFolder);
  sourceBytes_ = std::move(bitmapBytes);
  cancellationToken_ = std::move(cancellationToken);
  outputConfiguration_ = std::move(outputConfiguration);
  maximumFaceWidth_ = maximumFaceWidth;
}

std::int32_t Renderer::GetFaceDimension(const graphics::CanvasBitmap& bitmap,
                                        const OutputConfiguration& outputConfiguration) {
  const auto& size = outputConfiguration.Size();
  if (!size) throw platform::ArgumentError("The output configuration holds no face size.");
  // The same digit run as OutputConfiguration::GetFaceSize reads; zero or a run too
  // long for 32 bits means the native size.
  if (const auto fixed = OutputConfiguration::FirstDigitRun(*size); fixed && *fixed > 0) return *fixed;
  // Native: a quarter of the width, rounded up, in single precision.
  const float width = static_cast<float>(bitmap.SizeInPixels().Width);
  return static_cast<std::int32_t>(std::ceil(width * 0.25f));
}

std::int32_t Renderer::GetSupersampledDimension(const graphics::CanvasBitmap& bitmap, const OutputConfiguration&,
                                                std::int32_t maximumFaceWidth) {
  return std::min(maximumFaceWidth, bitmap.Device()->MaximumBitmapSizeInPixels());
}

std::int32_t Renderer::GetSampleDimension(const graphics::CanvasBitmap& bitmap,
                                          const OutputConfiguration& outputConfiguration,
                                          std::int32_t maximumFaceWidth) {
  const std::int32_t faceSize = GetFaceDimension(bitmap, outputConfiguration);
  // The product wraps as 32-bit arithmetic does; GenerateFaces refuses face sizes
  // that large before any face.
  std::int32_t grid = faceSize;
  if (outputConfiguration.Supersample()) grid = static_cast<std::int32_t>(static_cast<std::uint32_t>(faceSize) * 32u);
  return std::min(grid, GetSupersampledDimension(bitmap, outputConfiguration, maximumFaceWidth));
}

graphics::Vector2 Renderer::GetScale(std::int32_t faceSize, std::int32_t sampleWidth, std::int32_t sampleHeight) {
  return {static_cast<float>(faceSize) / static_cast<float>(sampleWidth),
          static_cast<float>(faceSize) / static_cast<float>(sampleHeight)};
}

void Renderer::GenerateFaces() {
  // Refuse, before any file is written, a face that the shared device cannot hold
  // as a render target, or previews that do not match the faces.
  const std::int32_t faceSize = GetFaceDimension(*Required(bitmapImage_, "bitmapImage"), *outputConfiguration_);
  const std::int32_t deviceMaximum = graphics::CanvasDevice::GetSharedDevice()->MaximumBitmapSizeInPixels();
  if (faceSize > deviceMaximum)
    throw platform::PlatformError("The face size of " + std::to_string(faceSize) +
                                  " pixels is larger than this device's maximum bitmap size of " +
                                  std::to_string(deviceMaximum) + " pixels.");
  for (const auto& face : *faces_) {
    const auto previewSize = face->Bitmap() ? face->Bitmap()->SizeInPixels() : graphics::BitmapSize{};
    if (previewSize.Width != static_cast<std::uint32_t>(faceSize) ||
        previewSize.Height != static_cast<std::uint32_t>(faceSize))
      throw platform::ArgumentError("The preview bitmap of the " + face->Name() + " face is " +
                                    std::to_string(previewSize.Width) + "×" + std::to_string(previewSize.Height) +
                                    " pixels, not the face size of " + std::to_string(faceSize) + ".");
  }

  for (const auto& face : *faces_) {
    // Collect before the face and keep the memory manager in low latency during it.
    const platform::GCLatencyMode defaultMode = platform::GCSettings::LatencyMode();
    LatencyModeRestorer restorer(defaultMode);
    platform::GCSettings::LatencyMode(platform::GCLatencyMode::Batch);
    platform::GC::Collect();
    platform::GCSettings::LatencyMode(platform::GCLatencyMode::SustainedLowLatency);
    // The face; its error ends the loop.
    GenerateFace(*face);
    // Its progress event.
    OnUpdated(UpdateStatusEventArgs(faces_));
    // Back to the mode before the face.
    restorer.Restore();
    // A cancelled export ends after the face that saw it.
    if (cancellationToken_.IsCancellationRequested()) break;
  }
}

void Renderer::GenerateFace(Face& face) {
  if (!faceBytes_ || !sourceBytes_) throw platform::PlatformError("The renderer has been disposed.");

  const std::int32_t faceSize = GetFaceDimension(*bitmapImage_, *outputConfiguration_);
  // The face's sampling state. The grid is square: 32 samples a pixel on a side with
  // supersampling, capped by the buffer and the device either way.
  FaceSamplingState state;
  state.face = &face;
  const graphics::BitmapSize sourceSize = bitmapImage_->SizeInPixels();
  state.sourceWidth = static_cast<double>(sourceSize.Width);
  state.sourceHeight = static_cast<double>(sourceSize.Height);
  state.sampleWidth = GetSampleDimension(*bitmapImage_, *outputConfiguration_, maximumFaceWidth_);
  state.sampleHeight = state.sampleWidth;
  // Bytes a source pixel (4 for the page's buffer; the constructor checks it).
  const std::uint32_t sourcePixels = sourceSize.Width * sourceSize.Height;
  state.bytesPerPixel = sourcePixels ? static_cast<std::int32_t>(sourceBytes_->size() / sourcePixels) : 0;
  // The face's sample count replaces the one its constructor set.
  face.TotalPixels(state.sampleWidth * state.sampleHeight);
  // Clear the whole buffer: the pages go back to the kernel and come back zeroed
  // when touched, which costs nothing for the part of the buffer a small grid skips.
  faceBytes_->Zero();

  state.timer.Start();
  SamplerContext context;
  context.cancellationToken = cancellationToken_;
  context.rotationDegrees = rotationDegrees_;
  context.sourceBytes = sourceBytes_->span();
  context.faceBytes = faceBytes_->span();
  context.raiseUpdated = [this] { OnUpdated(UpdateStatusEventArgs(faces_)); };
  FacePlan plan = PlanFace(context, state, faceSize);
  std::shared_ptr<graphics::CanvasRenderTarget> target;
  switch (plan.route) {
    case FacePlan::Route::IntoTarget:
      target = SampleIntoTarget(plan, context, state);
      break;
    case FacePlan::Route::InStrips:
      target = SampleInStrips(plan, context, state);
      break;
    case FacePlan::Route::ThroughFaceBuffer:
      target = SampleThroughFaceBuffer(plan, context, state, faceBytes_);
      break;
  }
  // A cancelled face writes nothing.
  if (!target) return;
  WriteAndShowFace(*outputFolder_, *outputConfiguration_, face, *target, state.timer);
}

void Renderer::OnUpdated(const UpdateStatusEventArgs& e) { updated_.Raise(*this, e); }

void Renderer::Dispose() {
  faceBytes_.reset();
  sourceBytes_.reset();
}

}  // namespace orvane::engine
