#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/Face.h"
#include "engine/OutputConfiguration.h"
#include "engine/Sampler.h"
#include "graphics/CanvasBitmap.h"
#include "platform/ByteBuffer.h"
#include "platform/Cancellation.h"
#include "platform/Event.h"
#include "platform/Storage.h"

namespace orvane::engine {

class Renderer;

// The list of the six faces, shared by the renderer and every progress report, so a
// report queued for the user-interface thread keeps the faces alive after the
// renderer is gone.
using FaceList = std::vector<std::shared_ptr<Face>>;

// A progress report: the renderer's own face list, never a copy.
class UpdateStatusEventArgs {
 public:
  explicit UpdateStatusEventArgs(std::shared_ptr<const FaceList> faces) : faces_(std::move(faces)) {}
  const std::shared_ptr<const FaceList>& Faces() const { return faces_; }
  void Faces(std::shared_ptr<const FaceList> v) { faces_ = std::move(v); }

 private:
  std::shared_ptr<const FaceList> faces_;
};

// Called on the raising thread (a sampling worker or the export's task), possibly on
// several threads at once.
using UpdatedEventHandler = std::function<void(Renderer& sender, const UpdateStatusEventArgs& e)>;

// Produces the six cube faces of one export. Order of use: construct, subscribe to
// Updated, GenerateFaces() once (on a pool thread), Dispose().
class Renderer {
 public:
  // Every reference argument is required (platform::ArgumentError otherwise).
  Renderer(std::shared_ptr<graphics::CanvasBitmap> bitmapImage, platform::ByteArray bitmapBytes,
           platform::ByteArray faceBytes, std::int32_t maximumFaceWidth,
           std::shared_ptr<platform::StorageFolder> outputFolder,
           std::shared_ptr<OutputConfiguration> outputConfiguration,
           std::shared_ptr<graphics::CanvasBitmap> faceFrontCanvasBitmap,
           std::shared_ptr<graphics::CanvasBitmap> faceRightCanvasBitmap,
           std::shared_ptr<graphics::CanvasBitmap> faceBackCanvasBitmap,
           std::shared_ptr<graphics::CanvasBitmap> faceLeftCanvasBitmap,
           std::shared_ptr<graphics::CanvasBitmap> faceUpCanvasBitmap,
           std::shared_ptr<graphics::CanvasBitmap> faceDownCanvasBitmap, platform::CancellationToken cancellationToken);

  // The face size in pixels: the first positive run of digits in Size, else the
  // source width / 4 rounded up (single precision). Throws platform::ArgumentError
  // when Size holds no value.
  static std::int32_t GetFaceDimension(const graphics::CanvasBitmap& bitmap,
                                       const OutputConfiguration& outputConfiguration);
  // The largest grid side: the smaller of maximumFaceWidth and the bitmap's device limit.
  static std::int32_t GetSupersampledDimension(const graphics::CanvasBitmap& bitmap,
                                               const OutputConfiguration& outputConfiguration,
                                               std::int32_t maximumFaceWidth);
  // The side of a face's sampling grid: the face size, times 32 with supersampling,
  // capped by GetSupersampledDimension either way.
  static std::int32_t GetSampleDimension(const graphics::CanvasBitmap& bitmap,
                                         const OutputConfiguration& outputConfiguration, std::int32_t maximumFaceWidth);
  // The scale from a grid to the face: faceSize / grid side in single precision,
  // per axis (1 without supersampling, 0.0625 for a face of 1024 on a grid of 16384).
  static graphics::Vector2 GetScale(std::int32_t faceSize, std::int32_t sampleWidth, std::int32_t sampleHeight);
  static std::int32_t Clamp(std::int32_t value, std::int32_t min, std::int32_t max) {
    return engine::Clamp(value, min, max);
  }

  // Produces the faces in order front, right, back, left, up, down, on the calling
  // thread; returns after the sixth face or after a cancellation, and throws the
  // error that ended a face (platform::AccessDeniedError for a file that may not be
  // written). The files of the faces before it stay; a failed face leaves no file
  // of its own, and a file it was to replace keeps its old content. A face size
  // above the shared device's maximum bitmap size is refused (PlatformError) before
  // the first face, as are preview bitmaps that are not face-size squares
  // (ArgumentError).
  void GenerateFaces();
  void GenerateFace(Face& face);

  platform::EventToken Updated(UpdatedEventHandler handler) { return updated_.Add(std::move(handler)); }
  void Updated(platform::EventToken token) { updated_.Remove(token); }

  // Drops the references to the face buffer and the source bytes.
  void Dispose();

  const std::shared_ptr<FaceList>& Faces() const { return faces_; }
  std::int32_t RotationDegrees() const { return rotationDegrees_; }

 private:
  // Raises Updated with this renderer as the sender, on the calling thread.
  void OnUpdated(const UpdateStatusEventArgs& e);

  std::shared_ptr<graphics::CanvasBitmap> bitmapImage_;
  std::shared_ptr<platform::StorageFolder> outputFolder_;
  std::shared_ptr<FaceList> faces_;
  std::shared_ptr<OutputConfiguration> outputConfiguration_;
  std::int32_t rotationDegrees_ = 180;
  platform::CancellationToken cancellationToken_;
  platform::ByteArray faceBytes_;
  platform::ByteArray sourceBytes_;
  std::int32_t maximumFaceWidth_ = 0;
  platform::Event<Renderer&, const UpdateStatusEventArgs&> updated_;
};

}  // namespace orvane::engine
