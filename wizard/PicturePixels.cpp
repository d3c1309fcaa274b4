#include "wizard/PicturePixels.h"

#include <algorithm>
#include <cmath>

namespace kestu {

namespace {

uint32_t Le16(const uint8_t* b) { return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8; }
uint32_t Le32(const uint8_t* b) { return Le16(b) | Le16(b + 2) << 16; }

constexpr size_t kInfoHeaderSize = 40;

}  // namespace

PixelImage ReadPackedDib(const uint8_t* bytes, size_t size) {
  if (!bytes || size < kInfoHeaderSize) return {};
  const uint32_t headerSize = Le32(bytes);
  const auto width = static_cast<int32_t>(Le32(bytes + 4));
  const auto signedHeight = static_cast<int32_t>(Le32(bytes + 8));
  const uint32_t bitCount = Le16(bytes + 14);
  const uint32_t compression = Le32(bytes + 16);
  uint32_t colours = Le32(bytes + 32);
  if (headerSize < kInfoHeaderSize || headerSize > size || Le16(bytes + 12) != 1 || compression != 0 || width <= 0 ||
      signedHeight == 0 || signedHeight == INT32_MIN || width > 0x8000 || (bitCount != 8 && bitCount != 24 && bitCount != 32))
    return {};
  const int height = signedHeight < 0 ? -signedHeight : signedHeight;
  if (height > 0x8000) return {};
  if (bitCount == 8 && colours == 0) colours = 256;
  if (bitCount != 8) colours = 0;
  if (colours > 256) return {};
  const size_t table = headerSize;
  const size_t rows = table + static_cast<size_t>(colours) * 4;
  const size_t stride = (static_cast<size_t>(width) * bitCount + 31) / 32 * 4;
  if (rows > size || (size - rows) / stride < static_cast<size_t>(height)) return {};

  PixelImage picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const int stored = signedHeight > 0 ? height - 1 - y : y;
    const uint8_t* row = bytes + rows + static_cast<size_t>(stored) * stride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* bgr = bitCount == 8 ? (row[x] < colours ? bytes + table + row[x] * 4u : nullptr)
                                         : row + static_cast<size_t>(x) * (bitCount / 8);
      if (!bgr) return {};
      picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint32_t>(bgr[2]) << 16 | static_cast<uint32_t>(bgr[1]) << 8 | bgr[0];
    }
  }
  return picture;
}

PixelImage ScaleSmoothly(const PixelImage& picture, int width, int height) {
  if (picture.Empty() || width <= 0 || height <= 0) return {};
  if (width == picture.width && height == picture.height) return picture;
  // For each target column (row): the two source columns around its centre and the weight of
  // the second, in 1/256.
  struct Tap {
    int first, second, weight;
  };
  auto taps = [](int from, int to) {
    std::vector<Tap> result(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i) {
      const double centre = std::max(0.0, (i + 0.5) * from / to - 0.5);
      const int first = std::min(static_cast<int>(centre), from - 1);
      const int second = std::min(first + 1, from - 1);
      result[static_cast<size_t>(i)] = {first, second, static_cast<int>(std::lround((centre - first) * 256))};
    }
    return result;
  };
  const std::vector<Tap> columns = taps(picture.width, width), rows = taps(picture.height, height);
  auto mix = [](uint32_t a, uint32_t b, int weight) {
    uint32_t mixed = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      const int ca = static_cast<int>(a >> shift & 0xFF), cb = static_cast<int>(b >> shift & 0xFF);
      mixed |= static_cast<uint32_t>((ca * (256 - weight) + cb * weight + 128) >> 8) << shift;
    }
    return mixed;
  };
  PixelImage scaled;
  scaled.width = width;
  scaled.height = height;
  scaled.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    const Tap& row = rows[static_cast<size_t>(y)];
    for (int x = 0; x < width; ++x) {
      const Tap& column = columns[static_cast<size_t>(x)];
      const uint32_t top = mix(picture.At(column.first, row.first), picture.At(column.second, row.first), column.weight);
      const uint32_t bottom =
          mix(picture.At(column.first, row.second), picture.At(column.second, row.second), column.weight);
      scaled.pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          mix(top, bottom, row.weight);
    }
  }
  return scaled;
}

}  // namespace kestu
