/*
 * Draws discs, lines and text into an RGB pixel buffer and encodes the buffer as a PNG without a
 * compression library. The shapes work out a coverage for each pixel from its distance to the
 * shape and pass it to blend, which clips to the image and mixes the colour in. Colours are packed
 * as 0xRRGGBB, while the buffer holds three bytes per pixel, row by row from the top. encode_png
 * wraps the rows in stored deflate blocks, with an Adler-32 for the zlib stream and a CRC-32 for
 * each chunk.
 */
#include "run/raster_image.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace kv {

namespace {

// The pixel at row r and column c is rows[r * 5 + c], so each string needs exactly 35 characters.
struct Glyph {
    char c;
    const char* rows;  // 7 rows of 5 pixels, '1' lit
};

// clang-format off
constexpr std::array<Glyph, 54> FONT{{
    {'0', "01110100011001110101110011000101110"}, {'1', "00100011000010000100001000010001110"},
    {'2', "01110100010000100010001000100011111"}, {'3', "11111000100010000010000011000101110"},
    {'4', "00010001100101010010111110001000010"}, {'5', "11111100001111000001000011000101110"},
    {'6', "00110010001000011110100011000101110"}, {'7', "11111000010001000100010000100001000"},
    {'8', "01110100011000101110100011000101110"}, {'9', "01110100011000101111000010001001100"},
    {'a', "00000000000111000001011111000101111"}, {'b', "10000100001011011001100011000111110"},
    {'c', "00000000000111010000100001000101110"}, {'d', "00001000010110110011100011000101111"},
    {'e', "00000000000111010001111111000001110"}, {'f', "00110010010100011100010000100001000"},
    {'g', "00000011111000110001011110000101110"}, {'h', "10000100001011011001100011000110001"},
    {'i', "00100000000110000100001000010001110"}, {'j', "00010000000011000010000101001001100"},
    {'k', "10000100001001010100110001010010010"}, {'l', "01100001000010000100001000010001110"},
    {'m', "00000000001101010101101011000110001"}, {'n', "00000000001011011001100011000110001"},
    {'o', "00000000000111010001100011000101110"}, {'p', "00000000001111010001111101000010000"},
    {'q', "00000000000110110011011110000100001"}, {'r', "00000000001011011001100001000010000"},
    {'s', "00000000000111010000011100000111110"}, {'t', "01000010001110001000010000100100110"},
    {'u', "00000000001000110001100011001101101"}, {'v', "00000000001000110001100010101000100"},
    {'w', "00000000001000110001101011010101010"}, {'x', "00000000001000101010001000101010001"},
    {'y', "00000000001000110001011110000101110"}, {'z', "00000000001111100010001000100011111"},
    {'S', "01111100001000001110000010000111110"}, {'.', "00000000000000000000000000110001100"},
    {'-', "00000000000000011111000000000000000"}, {'(', "00010001000100001000010000010000010"},
    {')', "01000001000001000010000100010001000"}, {'>', "10000010000010000010001000100010000"},
    {'_', "00000000000000000000000000000011111"}, {'/', "00000000010001000100010001000000000"},
    {'[', "01110010000100001000010000100001110"}, {']', "01110000100001000010000100001001110"},
    {',', "00000000000000000000011000010001000"}, {':', "00000011000110000000011000110000000"},
    {'+', "00000001000010011111001000010000000"}, {'=', "00000000001111100000111110000000000"},
    {' ', "00000000000000000000000000000000000"}, {'*', "00000001001010101110101010010000000"},
    {'~', "00000000000100010101000100000000000"}, {'?', "01110100010000100010001000000000100"},
}};
// clang-format on
constexpr const char* MISSING_GLYPH = "11111100011000110001100011000111111";

// Looks for the exact character first, then for its lower-case form: 'S' has an entry of its own,
// while 'C' is drawn as 'c'. A character with neither, such as '#', gets the missing glyph, so the
// result is never null.
const char* find_glyph(char c) {
    for (const Glyph& g : FONT)
        if (g.c == c) return g.rows;
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Glyph& g : FONT)
        if (g.c == lower) return g.rows;
    return MISSING_GLYPH;
}

// Projects the point onto the line and clamps t to the segment's ends. For (0,0)-(10,0) and the
// point (13,4), t = 1.3 becomes 1 and the distance is hypot(3, 4) = 5. A segment of zero length
// keeps t = 0, giving the distance to its single point.
double distance_to_segment(double px, double py, double x0, double y0, double x1, double y1) {
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    double t = len2 > 0.0 ? ((px - x0) * dx + (py - y0) * dy) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (x0 + t * dx), py - (y0 + t * dy));
}

// Most significant byte first, as PNG and the zlib checksum require: 258 is written as 0, 0, 1, 2.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, but the CRC covers the type as well, hence `start` is taken
// after the length is written. `type` must have four characters.
void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, get_crc32(out.data() + start, out.size() - start));
}

// Deflate blocks of at most this many bytes when stored uncompressed.
constexpr size_t MAX_STORED_BLOCK = 65535;

}  // namespace

// Sizes below 1 are raised to 1, so the buffer always holds at least one pixel.
RasterImage::RasterImage(int w, int h, std::uint32_t background)
    : width(std::max(w, 1)), height(std::max(h, 1)) {
    rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<std::uint8_t>(background >> 16);
        rgb[i + 1] = static_cast<std::uint8_t>(background >> 8);
        rgb[i + 2] = static_cast<std::uint8_t>(background);
    }
}

// Does no range check, so x and y must lie inside the image. Widening to size_t before multiplying
// keeps the index of a large image from overflowing int.
std::uint32_t RasterImage::pixel(int x, int y) const {
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
}

void RasterImage::blend(int x, int y, std::uint32_t colour, double coverage) {
    if (x < 0 || y < 0 || x >= width || y >= height || coverage <= 0.0) return;
    const double a = std::min(coverage, 1.0);
    const size_t i =
        (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
    for (int k = 0; k < 3; ++k) {
        const double c = static_cast<double>((colour >> (16 - 8 * k)) & 0xff);
        rgb[i + static_cast<size_t>(k)] = static_cast<std::uint8_t>(
            std::lround(rgb[i + static_cast<size_t>(k)] * (1.0 - a) + c * a));
    }
}

// The extra pixel around the box leaves room for the soft edge.
void draw_disc(RasterImage& image, double cx, double cy, double radius, std::uint32_t colour) {
    const int x0 = static_cast<int>(std::floor(cx - radius - 1)),
              x1 = static_cast<int>(std::ceil(cx + radius + 1));
    const int y0 = static_cast<int>(std::floor(cy - radius - 1)),
              y1 = static_cast<int>(std::ceil(cy + radius + 1));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            // Distances are measured from the pixel's centre, hence the 0.5. Coverage falls from 1
            // to 0 over one pixel across the rim: with radius 3 it is 1 at d = 2.5, 0.5 at d = 3
            // and 0 at d = 3.5.
            const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
            image.blend(x, y, colour, radius + 0.5 - d);
        }
}

// Uses the same one-pixel soft edge as draw_disc, measured from the segment, so the ends come out
// round and a line of zero length becomes a dot.
void draw_line(RasterImage& image, double x0, double y0, double x1, double y1, double width,
               std::uint32_t colour) {
    const double half = width / 2.0;
    const int xa = static_cast<int>(std::floor(std::min(x0, x1) - half - 1));
    const int xb = static_cast<int>(std::ceil(std::max(x0, x1) + half + 1));
    const int ya = static_cast<int>(std::floor(std::min(y0, y1) - half - 1));
    const int yb = static_cast<int>(std::ceil(std::max(y0, y1) + half + 1));
    // The box is cut to the image before the loops, so a line reaching far outside costs no time
    // on pixels that blend would drop.
    for (int y = std::max(ya, 0); y <= std::min(yb, image.height - 1); ++y)
        for (int x = std::max(xa, 0); x <= std::min(xb, image.width - 1); ++x) {
            const double d = distance_to_segment(x + 0.5, y + 0.5, x0, y0, x1, y1);
            image.blend(x, y, colour, half + 0.5 - d);
        }
}

// (x, y) is the top left corner of the first glyph. Each byte of the text takes one cell, and each
// lit dot becomes a solid block of scale by scale pixels without soft edges.
void draw_text(RasterImage& image, int x, int y, std::string_view text, std::uint32_t colour,
               int scale) {
    for (size_t n = 0; n < text.size(); ++n) {
        const char* rows = find_glyph(text[n]);
        const int left = x + static_cast<int>(n) * GLYPH_WIDTH * scale;
        for (int r = 0; r < GLYPH_HEIGHT; ++r)
            for (int c = 0; c < 5; ++c) {
                if (rows[r * 5 + c] != '1') continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx)
                        image.blend(left + c * scale + dx, y + r * scale + dy, colour, 1.0);
            }
    }
}

// The table is built once, on the first call. Inverting on entry and again on exit lets a caller
// pass an earlier result as `crc` to continue over the bytes that follow it.
std::uint32_t get_crc32(const std::uint8_t* data, size_t n, std::uint32_t crc) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return ~crc;
}

// Both sums are reduced at every byte, so they stay below 65521 and fit the two 16-bit halves of
// the result. The single byte 5 gives a = 6 and b = 6, hence 0x00060006; no bytes give 1.
std::uint32_t get_adler32(const std::uint8_t* data, size_t n) {
    constexpr std::uint32_t MOD = 65521;
    std::uint32_t a = 1, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + data[i]) % MOD;
        b = (b + a) % MOD;
    }
    return (b << 16) | a;
}

// Builds the whole file in memory: filtered rows in `raw`, the zlib stream in `z`, then the chunks
// in `png`. Pixels are stored uncompressed, so the file is slightly larger than the buffer.
std::vector<std::uint8_t> encode_png(const RasterImage& image) {
    std::vector<std::uint8_t> raw;
    const size_t row = static_cast<size_t>(image.width) * 3;
    raw.reserve((row + 1) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // filter: none
        const auto begin = image.rgb.begin() + static_cast<long>(static_cast<size_t>(y) * row);
        raw.insert(raw.end(), begin, begin + static_cast<long>(row));
    }
    std::vector<std::uint8_t> z{0x78, 0x01};
    // An image of 100 by 300 pixels has 301 * 300 = 90300 raw bytes, which makes blocks of 65535
    // and 24765. The `pos == 0` test guarantees at least one block, as the stream needs a final
    // one.
    for (size_t pos = 0; pos < raw.size() || pos == 0; pos += MAX_STORED_BLOCK) {
        const size_t len = std::min(MAX_STORED_BLOCK, raw.size() - pos);
        const bool last = pos + len >= raw.size();
        // The last-block flag is the lowest bit, and the zero bits above it mean a stored block.
        // Stored data ends on a byte boundary, so each block header can be written as whole bytes.
        z.push_back(last ? 1 : 0);
        // Length and its complement go low byte first, unlike the other numbers in the file: 24765
        // is written as bd 60, then 42 9f.
        z.push_back(static_cast<std::uint8_t>(len & 0xff));
        z.push_back(static_cast<std::uint8_t>(len >> 8));
        z.push_back(static_cast<std::uint8_t>(~len & 0xff));
        z.push_back(static_cast<std::uint8_t>((~len >> 8) & 0xff));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos),
                 raw.begin() + static_cast<long>(pos + len));
        if (last) break;
    }
    // The checksum is taken over the raw rows, not over the blocks with their headers.
    put_u32(z, get_adler32(raw.data(), raw.size()));

    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    std::vector<std::uint8_t> header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
    // IHDR must come first and IEND last; a decoder takes the empty IEND chunk as the end of the
    // image.
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", z);
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace kv
