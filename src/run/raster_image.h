// A small software rasteriser for plots made without a window system: an RGB image with
// antialiased discs and thick lines (coverage from the distance to the shape), text in a built-in
// 5x7 bitmap font scaled by whole pixels, and a PNG encoder that writes uncompressed deflate
// blocks with their CRC-32 and Adler-32 checksums.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

struct RasterImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // row after row, three bytes a pixel

    RasterImage(int w, int h, std::uint32_t background);
    std::uint32_t pixel(int x, int y) const;
    // Mixes `colour` into the pixel with coverage 0..1; outside pixels are ignored.
    void blend(int x, int y, std::uint32_t colour, double coverage);
};

void draw_disc(RasterImage& image, double cx, double cy, double radius, std::uint32_t colour);
void draw_line(RasterImage& image, double x0, double y0, double x1, double y1, double width,
               std::uint32_t colour);
// Glyph cell of the font: 5x7 pixels plus one column of spacing, times `scale`.
inline constexpr int GLYPH_WIDTH = 6, GLYPH_HEIGHT = 7;
// Text with its top left corner at (x, y); letters without a glyph of their own use their lower
// case one, other characters a box.
void draw_text(RasterImage& image, int x, int y, std::string_view text, std::uint32_t colour,
               int scale = 1);
inline int get_text_width(std::string_view text, int scale = 1) {
    return static_cast<int>(text.size()) * GLYPH_WIDTH * scale;
}

std::uint32_t get_crc32(const std::uint8_t* data, size_t n, std::uint32_t crc = 0);
std::uint32_t get_adler32(const std::uint8_t* data, size_t n);
std::vector<std::uint8_t> encode_png(const RasterImage& image);

}  // namespace kv
