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

// What one face still holds, released innermost first when the face fails:
// the drawing session, the output stream (an unclosed one leaves no file), the
// render target, the sampled bitmap.
struct FaceResources {
  std::shared_ptr<graphics::CanvasBitmap> tempFace;
  std::shared_ptr<graphics::CanvasRenderTarget> offscreen;
  std::unique_ptr<platform::IRandomAccessStream> ras;
  std::unique_ptr<graphics::CanvasDrawingSession> session;

  FaceResources() = default;
  FaceResources(const FaceResources&) = delete;
  FaceResources& operator=(const FaceResources&) = delete;
  ~FaceResources() {
    try {
      session.reset();
      ras.reset();
      if (offscreen) offscreen->Close();
      offscreen.reset();
      if (tempFace) tempFace->Close();
      tempFace.reset();
    } catch (...) {
      // Releasing on a failure path must not replace the failure.
    }
  }
};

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

  // 1. The fixed turn of the panorama.
  rotationDegrees_ = 180;
  // 2. The six faces in export order, each in its cell of the 4 × 3 cross.
  faces_ = std::make_shared<FaceList>();
  faces_->reserve(6);
  faces_->push_back(std::make_shared<Face>("front", 1, 1, std::move(faceFrontCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("right", 2, 1, std::move(faceRightCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("back", 3, 1, std::move(faceBackCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("left", 0, 1, std::move(faceLeftCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("up", 1, 0, std::move(faceUpCanvasBitmap), *outputConfiguration));
  faces_->push_back(std::make_shared<Face>("down", 1, 2, std::move(faceDownCanvasBitmap), *outputConfiguration));
  // 3. The rest.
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
    // 1. Collect before the face and keep the memory manager in low latency during it.
    const platform::GCLatencyMode defaultMode = platform::GCSettings::LatencyMode();
    LatencyModeRestorer restorer(defaultMode);
    platform::GCSettings::LatencyMode(platform::GCLatencyMode::Batch);
    platform::GC::Collect();
    platform::GCSettings::LatencyMode(platform::GCLatencyMode::SustainedLowLatency);
    // 2. The face; its error ends the loop.
    GenerateFace(*face);
    // 3. Its progress event.
    OnUpdated(UpdateStatusEventArgs(faces_));
    // 4. Back to the mode before the face.
    restorer.Restore();
    // 5. A cancelled export ends after the face that saw it.
    if (cancellationToken_.IsCancellationRequested()) break;
  }
}

void Renderer::GenerateFace(Face& face) {
  if (!faceBytes_ || !sourceBytes_) throw platform::PlatformError("The renderer has been disposed.");

  // 1. The face's sampling state.
  FaceSamplingState state;
  state.face = &face;
  const graphics::BitmapSize sourceSize = bitmapImage_->SizeInPixels();
  state.sourceWidth = static_cast<double>(sourceSize.Width);
  state.sourceHeight = static_cast<double>(sourceSize.Height);
  // 2. Face size.
  const std::int32_t faceSize = GetFaceDimension(*bitmapImage_, *outputConfiguration_);
  // 3. Grid side: 32 samples a pixel on a side with supersampling, capped by the
  //    buffer and the device either way.
  state.sampleWidth = GetSampleDimension(*bitmapImage_, *outputConfiguration_, maximumFaceWidth_);
  state.sampleHeight = state.sampleWidth;
  // 4. Bytes a source pixel (4 for the page's buffer; the constructor checks it).
  const std::uint32_t sourcePixels = sourceSize.Width * sourceSize.Height;
  state.bytesPerPixel = sourcePixels ? static_cast<std::int32_t>(sourceBytes_->size() / sourcePixels) : 0;
  // 5. The face's sample count.
  face.TotalPixels(state.sampleWidth * state.sampleHeight);
  // 6. Clear the whole buffer: the pages go back to the kernel and come back zeroed
  //    when touched, which costs nothing for the part of the buffer a small grid skips.
  faceBytes_->Zero();
  // 7, 8. Sample the columns on at most half of the processors, neighbouring columns
  //    together so that their rows share cache lines. Two routes give the drawn face
  //    without the face buffer, to the byte:
  //    - an unscaled grid is the face itself: drawn on opaque black, each pixel keeps
  //      its colour bytes and gets alpha 255, so the samples go straight into the
  //      face-size target that way (made before the loop instead of after it);
  //    - a scaled (supersampled) grid goes through the cubic's vertical pass strip by
  //      strip as it is sampled, so the grid, up to a gigabyte, is never written out.
  //    Any other grid (a face of no known name, odd source bytes) is sampled into
  //    the face buffer and drawn through the scale effect.
  state.timer.Start();
  SamplerContext context;
  context.cancellationToken = cancellationToken_;
  context.rotationDegrees = rotationDegrees_;
  context.sourceBytes = sourceBytes_->span();
  context.faceBytes = faceBytes_->span();
  context.raiseUpdated = [this] { OnUpdated(UpdateStatusEventArgs(faces_)); };
  const graphics::Vector2 scale = GetScale(faceSize, state.sampleWidth, state.sampleHeight);
  // The scaled size, as the drawing of the scale effect onto the face-size target
  // clips it.
  const int scaledWidth = std::min(graphics::ScaledLength(state.sampleWidth, scale.X), faceSize);
  const int scaledHeight = std::min(graphics::ScaledLength(state.sampleHeight, scale.Y), faceSize);
  const bool unscaled = scale.X == 1.0f && scale.Y == 1.0f;
  FaceResources held;
  graphics::PixelView direct;
  std::unique_ptr<graphics::StripResampler> strips;
  if (CanSampleInto(context, state)) {
    if (unscaled && state.sampleWidth == faceSize && state.sampleHeight == faceSize) {
      // 13, early: the face-size target on the shared device.
      held.offscreen =
          graphics::CanvasRenderTarget::Create(*graphics::CanvasDevice::GetSharedDevice(), static_cast<float>(faceSize),
                                               static_cast<float>(faceSize), 96.0f);
      direct = held.offscreen->MutablePixels();
    } else if (!unscaled) {
      strips = std::make_unique<graphics::StripResampler>(state.sampleWidth, state.sampleHeight, scaledWidth,
                                                          scaledHeight, graphics::ResampleAxis{0.0, scale.X},
                                                          graphics::ResampleAxis{0.0, scale.Y});
      if (!strips->Applies()) strips.reset();
    }
  }
  // A task takes 16 columns of a face (two sampler groups: whole 64-byte lines of
  // every row on one worker), or a strip of 8 columns of a scaled grid (16384 rows
  // of it fill half a megabyte, which stays in the worker's cache for the vertical
  // pass).
  const std::int32_t columnsPerTask = strips ? 8 : 16;
  const std::int32_t tasks = (state.sampleWidth + columnsPerTask - 1) / columnsPerTask;
  const int workers = std::max(1, platform::ProcessorCount() / 2);
  platform::ParallelFor(0, tasks, workers, [&](std::int32_t task) {
    const std::int32_t x0 = task * columnsPerTask;
    const std::int32_t x1 = std::min(state.sampleWidth, x0 + columnsPerTask);
    if (direct.data) {
      SampleColumnsInto(context, state, x0, x1, direct.data + static_cast<std::ptrdiff_t>(x0) * 4, direct.stride, true);
      return;
    }
    if (!strips) {
      SampleColumns(context, state, x0, x1);
      return;
    }
    // One strip buffer per worker thread, kept for the next strips and faces.
    thread_local std::vector<std::uint8_t> strip;
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(columnsPerTask) * 4;
    const std::size_t bytes = static_cast<std::size_t>(state.sampleHeight) * static_cast<std::size_t>(stride);
    if (strip.size() < bytes) strip.resize(bytes);
    const std::int32_t n = SampleColumnsInto(context, state, x0, x1, strip.data(), stride);
    if (n > 0)
      strips->AddStrip(graphics::ConstPixelView(strip.data(), n, state.sampleHeight, stride,
                                                graphics::PixelFormat::Bgra8Premultiplied),
                       x0);
  });
  // 9. A cancelled face writes nothing.
  if (cancellationToken_.IsCancellationRequested()) return;
  // 10.
  face.ProcessedPixels(face.TotalPixels());

  if (!direct.data) {
    graphics::ScaleEffect effect;
    if (strips) {
      // 11, 12. The scaled grid, finished from its strips.
      held.tempFace = graphics::CanvasBitmap::CreateFromBytes(
          *face.Bitmap(),
          platform::MakeByteArray(static_cast<std::size_t>(scaledWidth) * static_cast<std::size_t>(scaledHeight) * 4),
          scaledWidth, scaledHeight, graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
      strips->Finish(held.tempFace->MutablePixels());
      strips.reset();
    } else {
      // 11. The grid as a bitmap over the face buffer itself (no copy).
      held.tempFace =
          graphics::CanvasBitmap::CreateFromBytes(*face.Bitmap(), faceBytes_, state.sampleWidth, state.sampleHeight,
                                                  graphics::DirectXPixelFormat::B8G8R8A8UIntNormalized);
      // 12. Scaled to the face size: 1 without supersampling.
      effect.Source = held.tempFace;
      effect.InterpolationMode = graphics::CanvasImageInterpolation::Cubic;
      effect.Scale = scale;
    }
    // 13. The face-size target on the shared device.
    held.offscreen = graphics::CanvasRenderTarget::Create(
        *graphics::CanvasDevice::GetSharedDevice(), static_cast<float>(faceSize), static_cast<float>(faceSize), 96.0f);
    // 14. Draw on opaque black: the scale effect, or the grid already scaled.
    held.session = held.offscreen->CreateDrawingSession();
    held.session->Clear(platform::Colors::Black);
    if (effect.Source)
      held.session->DrawImage(effect);
    else
      held.session->DrawImage(*held.tempFace);
    held.session->Flush();
    held.session->Close();
    held.session.reset();
    // 15.
    effect.Source.reset();
    held.tempFace->Close();
    held.tempFace.reset();
  }
  // 16.
  const graphics::CanvasBitmapFileFormat fileFormat = outputConfiguration_->GetFileFormat();
  // 17, 18. The output file; nothing in the folder changes until the stream is closed.
  const auto file = outputFolder_->CreateFile(face.FileName(), platform::CreationCollisionOption::ReplaceExisting);
  held.ras = file->Open(platform::FileAccessMode::ReadWrite);
  // 19. Encode with the encoder's defaults.
  held.offscreen->Save(*held.ras, fileFormat);
  // 20.
  face.ProcessingTime(state.timer.ElapsedMilliseconds());
  // 21. The preview shows the face: it takes over the target's pixels, which are
  //     released next (the same pixels as a copy, without copying 16 MiB).
  face.Bitmap()->TakePixelsFrom(*held.offscreen);
  // 22. Release the target, then close the stream: this is what puts the file in place.
  held.offscreen->Close();
  held.offscreen.reset();
  held.ras->Close();
  held.ras.reset();
}

void Renderer::OnUpdated(const UpdateStatusEventArgs& e) { updated_.Raise(*this, e); }

void Renderer::Dispose() {
  faceBytes_.reset();
  sourceBytes_.reset();
}

}  // namespace orvane::engine
