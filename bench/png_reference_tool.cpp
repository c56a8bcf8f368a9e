// Re-encodes PNG files with libpng's default settings (zlib level 6, window 15,
// adaptive choice among the five filters per row: what a program gets that calls
// libpng without tuning it) and prints each file's size against that reference.
//
//   png_reference_tool FILE.png...
//
// Prints one line per file, "name ours_bytes libpng_bytes ratio", then "total
// ours_bytes libpng_bytes ratio". The pixels and colour type are kept as stored.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Image {
  png_uint_32 width = 0, height = 0;
  int colorType = 0, bitDepth = 0, channels = 0;
  std::vector<png_byte> rows;  // height × rowBytes
  std::size_t rowBytes = 0;
};

bool Read(const char* path, Image& img, long& fileBytes) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  std::fseek(f, 0, SEEK_END);
  fileBytes = std::ftell(f);
  std::rewind(f);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  img.width = png_get_image_width(png, info);
  img.height = png_get_image_height(png, info);
  img.colorType = png_get_color_type(png, info);
  img.bitDepth = png_get_bit_depth(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  img.rowBytes = png_get_rowbytes(png, info);
  img.channels = png_get_channels(png, info);
  img.rows.resize(img.rowBytes * img.height);
  std::vector<png_bytep> pointers(img.height);
  for (png_uint_32 y = 0; y < img.height; ++y) pointers[y] = img.rows.data() + y * img.rowBytes;
  png_read_image(png, pointers.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

void CountBytes(png_structp png, png_bytep, png_size_t n) { *static_cast<std::size_t*>(png_get_io_ptr(png)) += n; }
void NoFlush(png_structp) {}

// The size of the image written with libpng's defaults: no compression or filter
// setting is touched.
bool DefaultSize(const Image& img, std::size_t& bytes) {
  bytes = 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &bytes, CountBytes, NoFlush);
  png_set_IHDR(png, info, img.width, img.height, img.bitDepth, img.colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> pointers(img.height);
  for (png_uint_32 y = 0; y < img.height; ++y) pointers[y] = const_cast<png_bytep>(img.rows.data() + y * img.rowBytes);
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.png...\n", argv[0]);
    return 2;
  }
  long long oursTotal = 0, referenceTotal = 0;
  for (int i = 1; i < argc; ++i) {
    Image img;
    long ours = 0;
    std::size_t reference = 0;
    if (!Read(argv[i], img, ours) || !DefaultSize(img, reference)) {
      std::fprintf(stderr, "%s: not a readable PNG\n", argv[i]);
      return 1;
    }
    std::printf("%s %ld %zu %.4f\n", argv[i], ours, reference, static_cast<double>(ours) / reference);
    oursTotal += ours;
    referenceTotal += static_cast<long long>(reference);
  }
  std::printf("total %lld %lld %.4f\n", oursTotal, referenceTotal,
              static_cast<double>(oursTotal) / static_cast<double>(referenceTotal));
  return 0;
}
