/*
 * Builds the data of one cube face and answers in which direction a point on it looks. The
 * constructor derives the output file name from the configuration, and the dimensions and sample
 * total from the preview bitmap. The name is resolved to an orientation when it is set, and
 * GetOrientation relies on that result alone.
 */
#include "engine/Face.h"

#include "platform/Errors.h"

namespace orvane::engine {

FaceOrientation OrientationForName(const std::string& name) {
  if (name == "front") return FaceOrientation::Front;
  if (name == "back") return FaceOrientation::Back;
  if (name == "left") return FaceOrientation::Left;
  if (name == "right") return FaceOrientation::Right;
  if (name == "up") return FaceOrientation::Up;
  if (name == "down") return FaceOrientation::Down;
  return FaceOrientation::Unknown;
}

Face::Face(const std::string& name, std::int32_t x, std::int32_t y, std::shared_ptr<graphics::CanvasBitmap> bitmap,
           const OutputConfiguration& outputConfiguration) {
  if (!bitmap) throw platform::ArgumentError("A face needs its preview bitmap.");
  // Goes through the setter so that the orientation is set too.
  Name(name);
  x_ = x;
  y_ = y;
  bitmap_ = std::move(bitmap);
  // With invert on, the left face gets the file name of the right one, while its orientation stays
  // Left.
  fileName_ = outputConfiguration.GetOutputFileName(name, outputConfiguration.Filename());
  const graphics::BitmapSize size = bitmap_->SizeInPixels();
  // "{0}×{1}": the multiplication sign U+00D7, no spaces.
  dimensions_ = std::to_string(size.Width) + "\u00D7" + std::to_string(size.Height);
  // A 32-bit multiplication: it wraps, as the unsigned product read as signed.
  TotalPixels(static_cast<std::int32_t>(size.Width * size.Height));
  ProcessedPixels(0);
  ProcessingTime(0);
}

void Face::Name(std::string v) {
  name_ = std::move(v);
  // Reads name_, since v has been moved from.
  orientation_ = OrientationForName(name_);
}

Vector3 Face::GetOrientation(double x, double y) const {
  const Direction d = DirectionOf(orientation_, x, y);
  return Vector3(d.x, d.y, d.z);
}

}  // namespace orvane::engine
