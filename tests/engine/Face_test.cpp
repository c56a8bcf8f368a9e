/*
 * Pins down the direction a Face gives for a point on it, the figures and file name it takes when
 * built, and the text of a Vector3. Small helpers build bitmaps and faces, and the direction tests
 * compare exactly, down to the sign of zero where a table value is given. A table fixes the
 * formula of each face name, and a separate test checks that adjoining faces meet without a seam.
 * The construction tests use a configuration of their own where they change it, since the helper's
 * one is shared.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/Face.h"
#include "engine/OutputConfiguration.h"
#include "engine/Vector3.h"
#include "graphics/CanvasBitmap.h"
#include "graphics/CanvasDevice.h"
#include "platform/ByteBuffer.h"
#include "platform/Errors.h"

namespace orvane::engine {
namespace {

// Rows are packed, width * 4 bytes each with no slack. The width is widened first, so the byte
// count is not computed in 32 bits.
std::shared_ptr<graphics::CanvasBitmap> Bitmap(std::uint32_t width, std::uint32_t height) {
  auto device = std::make_shared<graphics::CanvasDevice>(16384);
  return std::make_shared<graphics::CanvasBitmap>(device, platform::MakeByteArray(std::size_t{width} * height * 4), 0,
                                                  graphics::BitmapSize{width, height}, std::ptrdiff_t{width} * 4);
}

// Built on first use and shared by the tests that call it, so none of them may change it.
OutputConfiguration& Configuration() {
  static OutputConfiguration configuration;
  return configuration;
}

// A face of any name, also one that no file name can be made from ("").
std::unique_ptr<Face> MakeFace(const std::string& name) {
  // The constructor throws on an empty name, so the face starts as "front" and is renamed
  // afterwards.
  auto face = std::make_unique<Face>("front", 1, 1, Bitmap(1, 1), Configuration());
  face->Name(name);
  return face;
}

// Same value and same sign bit, so -0 and 0 tell apart.
void ExpectSame(double actual, double expected, const char* what) {
  // EXPECT_EQ takes -0.0 and 0.0 as equal, hence the second check on the sign bit.
  EXPECT_EQ(actual, expected) << what;
  EXPECT_EQ(std::signbit(actual), std::signbit(expected)) << what << " sign";
}

void ExpectDirection(const Vector3& v, double x, double y, double z) {
  ExpectSame(v.X(), x, "X");
  ExpectSame(v.Y(), y, "Y");
  ExpectSame(v.Z(), z, "Z");
}

// A point on the face, with the centre at 0 and the edges at -1 and 1, and the direction expected
// there.
struct OrientationCase {
  const char* face;
  double x, y;
  double vx, vy, vz;
};

class Orientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, FollowsTheFaceTable) {
  const OrientationCase& c = GetParam();
  ExpectDirection(MakeFace(c.face)->GetOrientation(c.x, c.y), c.vx, c.vy, c.vz);
}

// Front turns (x, y) into (-1, -x, -y), so (0.5, -0.25) gives (-1, -0.5, 0.25); up gives (-y, -x,
// 1), so the same point gives (0.25, -0.5, 1). These inputs are exact in binary, so no tolerance
// is needed.
INSTANTIATE_TEST_SUITE_P(
    Faces, Orientation,
    ::testing::Values(
        OrientationCase{"front", 0.5, -0.25, -1, -0.5, 0.25}, OrientationCase{"back", 0.5, -0.25, 1, 0.5, 0.25},
        OrientationCase{"left", 0.5, -0.25, -0.5, 1, 0.25}, OrientationCase{"right", 0.5, -0.25, 0.5, -1, 0.25},
        OrientationCase{"up", 0.5, -0.25, 0.25, -0.5, 1}, OrientationCase{"down", 0.5, -0.25, -0.25, -0.5, -1},
        // Centres, with the negative zeros that negation gives.
        OrientationCase{"front", 0, 0, -1, -0.0, -0.0}, OrientationCase{"back", 0, 0, 1, 0, -0.0},
        OrientationCase{"left", 0, 0, -0.0, 1, -0.0}, OrientationCase{"right", 0, 0, 0, -1, -0.0},
        OrientationCase{"up", 0, 0, -0.0, -0.0, 1}, OrientationCase{"down", 0, 0, 0, -0.0, -1},
        // A name is matched exactly: anything else looks nowhere.
        OrientationCase{"Front", 0.5, -0.25, 0, 0, 0}, OrientationCase{"", 0.5, -0.25, 0, 0, 0},
        OrientationCase{"up ", 0.3, 0.3, 0, 0, 0}));

// Neighbours in the cross give the same direction along their shared edge.
TEST(Orientation, NeighboursAgreeAlongSharedEdges) {
  // Each face's right edge (x = 1) meets the left edge (x = -1) of the next; the modulo joins
  // "left" back to "front".
  const std::vector<std::string> ring = {"front", "right", "back", "left"};
  // The step is a power of two, so t adds up without rounding and does reach 1.
  for (double t = -1; t <= 1; t += 0.125) {
    for (std::size_t k = 0; k < ring.size(); ++k) {
      const Vector3 a = MakeFace(ring[k])->GetOrientation(1, t);
      const Vector3 b = MakeFace(ring[(k + 1) % ring.size()])->GetOrientation(-1, t);
      EXPECT_EQ(a.X(), b.X()) << ring[k] << " at y " << t;
      EXPECT_EQ(a.Y(), b.Y()) << ring[k] << " at y " << t;
      EXPECT_EQ(a.Z(), b.Z()) << ring[k] << " at y " << t;
    }
    // y grows downwards: the bottom of "up" (y = 1) meets the top of "front" (y = -1), both giving
    // (-1, -t, 1).
    const Vector3 upBottom = MakeFace("up")->GetOrientation(t, 1);
    const Vector3 frontTop = MakeFace("front")->GetOrientation(t, -1);
    EXPECT_EQ(upBottom.X(), frontTop.X());
    EXPECT_EQ(upBottom.Y(), frontTop.Y());
    EXPECT_EQ(upBottom.Z(), frontTop.Z());
    const Vector3 downTop = MakeFace("down")->GetOrientation(t, -1);
    const Vector3 frontBottom = MakeFace("front")->GetOrientation(t, 1);
    EXPECT_EQ(downTop.X(), frontBottom.X());
    EXPECT_EQ(downTop.Y(), frontBottom.Y());
    EXPECT_EQ(downTop.Z(), frontBottom.Z());
  }
  // Agreement alone would also hold if both faces returned zeros, so these fix the actual values
  // on two edges.
  ExpectDirection(MakeFace("up")->GetOrientation(0.3, 1), -1, -0.3, 1);
  ExpectDirection(MakeFace("front")->GetOrientation(0.3, -1), -1, -0.3, 1);
  ExpectDirection(MakeFace("left")->GetOrientation(1, 0.2), -1, 1, -0.2);
  ExpectDirection(MakeFace("front")->GetOrientation(-1, 0.2), -1, 1, -0.2);
}

TEST(Orientation, FollowsARenamedFace) {
  auto face = MakeFace("front");
  // The orientation follows the current name, not the one given at construction.
  face->Name("up");
  EXPECT_EQ(face->Orientation(), FaceOrientation::Up);
  ExpectDirection(face->GetOrientation(0, 0), -0.0, -0.0, 1);
  face->Name("Up");
  EXPECT_EQ(face->Orientation(), FaceOrientation::Unknown);
}

TEST(FaceConstruction, TakesItsFiguresFromTheBitmapAndItsNameFromTheConfiguration) {
  OutputConfiguration configuration;
  configuration.Naming("outputNamingItemUnderscore");
  configuration.Encoding("outputEncodingItemJpg");
  configuration.Filename("pano.jpg");
  // Inversion exchanges left and right in file names only, so this face keeps the name "left" but
  // writes to pano_right.jpg.
  configuration.Invert(true);
  auto bitmap = Bitmap(1024, 1024);
  Face face("left", 0, 1, bitmap, configuration);
  EXPECT_EQ(face.Name(), "left");
  EXPECT_EQ(face.X(), 0);
  EXPECT_EQ(face.Y(), 1);
  EXPECT_EQ(face.Bitmap(), bitmap);
  EXPECT_EQ(face.FileName(), "pano_right.jpg");
  EXPECT_EQ(face.Dimensions(), "1024\u00D71024");
  EXPECT_EQ(face.TotalPixels(), 1048576);
  EXPECT_EQ(face.ProcessedPixels(), 0);
  EXPECT_EQ(face.ProcessingTime(), 0);

  // A later change of the configuration leaves the name as it was.
  configuration.Naming("outputNamingItemCamel");
  EXPECT_EQ(face.FileName(), "pano_right.jpg");

  // The width comes first, which a square bitmap could not show.
  EXPECT_EQ(Face("up", 1, 0, Bitmap(3, 2), configuration).Dimensions(), "3\u00D72");
}

TEST(FaceConstruction, NeedsABitmapAndANamedFace) {
  EXPECT_THROW(Face("front", 1, 1, nullptr, Configuration()), platform::ArgumentError);
  EXPECT_THROW(Face("", 1, 1, Bitmap(1, 1), Configuration()), platform::ArgumentError);
}

TEST(FaceConstruction, DisposeDropsOnlyTheReference) {
  // This second reference keeps the bitmap alive, so its size and its 8 * 4 * 4 = 128 bytes can
  // still be read after Dispose.
  auto bitmap = Bitmap(8, 4);
  Face face("down", 1, 2, bitmap, Configuration());
  face.Dispose();
  EXPECT_EQ(face.Bitmap(), nullptr);
  EXPECT_EQ(bitmap->SizeInPixels(), (graphics::BitmapSize{8, 4}));
  EXPECT_EQ(bitmap->GetPixelBytes()->size(), 8u * 4 * 4);
}

TEST(Vector3Text, ListsTheComponentsInBraces) {
  EXPECT_EQ(Vector3().ToString(), "{x: 0, y: 0, z:0}");
  EXPECT_EQ(Vector3(1, -0.5, 0.25).ToString(), "{x: 1, y: -0.5, z:0.25}");
  // Negative zero keeps its sign, and each number gets just the digits needed to read it back: 0.1
  // stays short, the last needs 17.
  EXPECT_EQ(Vector3(-0.0, 0.1, -1.7309233539786308).ToString(), "{x: -0, y: 0.1, z:-1.7309233539786308}");
}

}  // namespace
}  // namespace orvane::engine
