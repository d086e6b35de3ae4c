/*
 * Draws hand-made text screens with a real 8x16 console font and checks single pixels of the
 * result, then takes one such picture through scaling and PNG encoding and reads it back with
 * libpng. Up to the encoder a pixel is a colour number from 0 to 15, and the palette turns it into
 * RGB only in the PNG. The text form of a screen is tested without a font: it must survive a round
 * trip, and a broken dump must be refused. The font-based tests need the system's font file, while
 * the last test writes a bad one of its own.
 */
#include "screen_render.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "console_font.h"
#include "host/terminal/cp437.h"
#include "png_writer.h"
#include "screen_dump.h"

namespace kv {
namespace {

// The console font the documentation's pictures are rendered with (Debian's console-data).
constexpr const char* kFontPath = "/usr/share/consolefonts/default8x16.psf.gz";

// Loads the font anew for each test. A failed ASSERT in SetUp keeps the test body from running, so
// the bodies can rely on 8x16 glyphs and use those sizes as plain numbers.
struct RealFont : ::testing::Test {
    ConsoleFont font;
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(font.load(kFontPath, error)) << error;
        ASSERT_EQ(font.width(), 8);
        ASSERT_EQ(font.height(), 16);
    }
    // The cursor is hidden so that its scan lines cannot be mistaken for glyph pixels; a test that
    // wants it turns it on again.
    static ScreenImage blankScreen() {
        ScreenImage image;
        image.cursorVisible = false;
        return image;
    }
};

TEST_F(RealFont, ShowsEveryCodePage437Character) {
    // A negative glyph number means the font lacks the character. The codes are gathered first, so
    // that one failure lists them all instead of stopping at the first.
    std::string lacking;
    for (int b = 0; b < 256; ++b)
        if (font.glyphForCp437(static_cast<uint8_t>(b)) < 0) lacking += std::to_string(b) + " ";
    EXPECT_EQ(lacking, "");
    // A few glyphs that only a code-page-order mapping gets right.
    EXPECT_EQ(font.glyphForCp437(0xB0), font.glyphForCodePoint(0x2591));  // light shade
    EXPECT_EQ(font.glyphForCp437(0x01), font.glyphForCodePoint(0x263A));  // smiling face
    EXPECT_EQ(font.glyphForCp437(0xCD), font.glyphForCodePoint(0x2550));  // double horizontal
}

TEST_F(RealFont, ACellShowsTheFontsPixelsInItsForegroundAndBackgroundColours) {
    // Cells are indexed by line, then column, both from 0. The low four bits of an attribute are
    // the foreground and bits 4 to 6 the background: 0x1E gives 14 on 1, and 0x9E gives the same
    // once bit 7 is left out.
    ScreenImage image = blankScreen();
    image.cells[2][4] = ScreenCell{'A', 0x1E};   // yellow on blue, line 3, column 5
    image.cells[2][5] = ScreenCell{0xC4, 0x4F};  // a line-drawing character, white on red
    image.cells[2][6] = ScreenCell{'A', 0x9E};   // blinking: drawn as without the blink bit
    Raster r = renderScreen(image, font, RenderOptions{});
    // The default cell is nine pixels wide although the glyph has eight: 80 * 9 = 720 and 25 * 16
    // = 400.
    ASSERT_EQ(r.width, 720);
    ASSERT_EQ(r.height, 400);

    const int glyphA = font.glyphForCp437('A'), glyphLine = font.glyphForCp437(0xC4);
    int setPixels = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) {
            bool on = font.pixel(glyphA, x, y);
            setPixels += on;
            EXPECT_EQ(r.at(4 * 9 + x, 2 * 16 + y), on ? 14 : 1) << x << "," << y;
            EXPECT_EQ(r.at(6 * 9 + x, 2 * 16 + y), on ? 14 : 1) << x << "," << y;
            EXPECT_EQ(r.at(5 * 9 + x, 2 * 16 + y), font.pixel(glyphLine, x, y) ? 15 : 4);
        }
        // The ninth column: background for letters, the eighth column again for line drawing.
        EXPECT_EQ(r.at(4 * 9 + 8, 2 * 16 + y), 1);
        EXPECT_EQ(r.at(5 * 9 + 8, 2 * 16 + y), r.at(5 * 9 + 7, 2 * 16 + y));
    }
    EXPECT_GT(setPixels, 10);  // the glyph is not blank
    // The horizontal line runs through the ninth column, so that lines join.
    bool lineReachesNinth = false;
    // The comparison above would also hold if both columns were plain background, so at least one
    // foreground pixel (15) must be found in the ninth.
    for (int y = 0; y < 16; ++y) lineReachesNinth |= r.at(5 * 9 + 8, 2 * 16 + y) == 15;
    EXPECT_TRUE(lineReachesNinth);
    // The cells around are the default light grey on black, blank.
    EXPECT_EQ(r.at(3 * 9 + 4, 2 * 16 + 8), 0);
}

TEST_F(RealFont, TheFullBlockFillsTheCellAndTheCursorUnderlinesItsCell) {
    ScreenImage image = blankScreen();
    image.cells[0][0] = ScreenCell{0xDB, 0x0C};   // full block, light red
    image.cells[24][79] = ScreenCell{' ', 0x20};  // green background, black foreground
    image.cursorColumn = 80;
    image.cursorLine = 25;
    image.cursorVisible = true;
    Raster r = renderScreen(image, font, RenderOptions{});
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(r.at(x, y), 12) << x << "," << y;

    const int left = 79 * 9, top = 24 * 16;
    for (int y = 0; y < 16; ++y)
        EXPECT_EQ(r.at(left + 4, top + y), y == 13 || y == 14 ? 0 : 2) << "scan line " << y;

    image.cursorVisible = false;
    EXPECT_EQ(renderScreen(image, font, RenderOptions{}).at(left + 4, top + 13), 2);
    image.cursorVisible = true;
    // The first option leaves the cursor out even when the image has it visible; the second drops
    // the ninth column, so the width is 80 * 8 = 640.
    EXPECT_EQ(renderScreen(image, font, RenderOptions{true, false}).at(left + 4, top + 13), 2);
    EXPECT_EQ(renderScreen(image, font, RenderOptions{false, true}).width, 640);
}

// Decodes a PNG with libpng into 0xRRGGBB pixels.
std::vector<uint32_t> decodePng(const std::vector<uint8_t>& png, int& width, int& height) {
    // This is libpng's simplified API: the version must be set before the read begins, and the
    // format before PNG_IMAGE_SIZE, which computes the buffer size from it. On failure the result
    // is empty.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without padding, which lets the loop below walk the
    // buffer in plain steps of three bytes.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.push_back(static_cast<uint32_t>(rgb[i]) << 16 | rgb[i + 1] << 8 | rgb[i + 2]);
    return out;
}

TEST_F(RealFont, PngsDecodeWithLibpngToTheVgaColoursOfTheRaster) {
    ScreenImage image = blankScreen();
    // Every attribute once, with a glyph that has both colours in it.
    for (int a = 0; a < 256; ++a)
        image.cells[a / 80][a % 80] = ScreenCell{'#', static_cast<uint8_t>(a)};
    Raster raster = scaleRaster(renderScreen(image, font, RenderOptions{}), 2);
    ASSERT_EQ(raster.width, 1440);
    int width = 0, height = 0;
    std::vector<uint32_t> rgb = decodePng(encodePng(raster, kVgaPalette), width, height);
    ASSERT_EQ(width, raster.width);
    ASSERT_EQ(height, raster.height);
    ASSERT_EQ(rgb.size(), raster.pixels.size());
    for (size_t i = 0; i < rgb.size(); ++i)
        ASSERT_EQ(rgb[i], kVgaPalette[raster.pixels[i]]) << "pixel " << i;
    // Colour 6 is the exception in the VGA palette: its green is halved, where the regular pattern
    // would give 0xAAAA00.
    EXPECT_EQ(kVgaPalette[6], 0xAA5500u);  // brown, as the VGA shows colour 6
    EXPECT_EQ(kVgaPalette[14], 0xFFFF55u);
}

TEST(ScreenDump, RoundTripsEveryByteAndTheCursor) {
    ScreenImage image;
    // Both bytes wrap at 256. As 7 is odd, i * 7 also runs through all 256 values, in another
    // order than i, so swapped characters and attributes would show: cell [3][5] has i = 245,
    // character 245 and attribute 179.
    for (int i = 0; i < kScreenColumns * kScreenLines; ++i)
        image.cells[i / 80][i % 80] =
            ScreenCell{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7)};
    image.cursorColumn = 17;
    image.cursorLine = 6;
    image.cursorVisible = false;
    std::string text = formatScreenDump(image);
    ScreenImage back;
    std::string error;
    ASSERT_TRUE(parseScreenDump(text, back, error)) << error;
    EXPECT_EQ(formatScreenDump(back), text);
    // Equal texts alone would not reveal a value that the formatter itself loses, so a few fields
    // are compared with the original image too.
    EXPECT_EQ(back.cells[3][5].ch, image.cells[3][5].ch);
    EXPECT_EQ(back.cells[24][79].attr, image.cells[24][79].attr);
    EXPECT_EQ(back.cursorColumn, 17);
    EXPECT_EQ(back.cursorLine, 6);
    EXPECT_FALSE(back.cursorVisible);
}

TEST(ScreenDump, RejectsTextThatIsNoCompleteDump) {
    const std::string good = formatScreenDump(ScreenImage{});
    // Swaps one line of a valid dump, counted from 0, and keeps its newline, so each such case has
    // a single defect. The index must be that of an existing line.
    auto replaceLine = [&](int index, const std::string& with) {
        std::string text = good;
        size_t at = 0;
        for (int i = 0; i < index; ++i) at = text.find('\n', at) + 1;
        text.replace(at, text.find('\n', at) - at, with);
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another header", replaceLine(0, "screen 80x24")},
        {"no cursor line", replaceLine(1, "cursor 1 1")},
        {"a short line", replaceLine(5, std::string(158, '0'))},
        {"not hex", replaceLine(30, std::string(159, '0') + "g")},
        {"cut short", good.substr(0, good.size() / 2)},
    };
    for (const Case& c : cases) {
        ScreenImage image;
        // The marker shows whether the parser touched its output. The dump cut in half matters
        // most here, since it begins with valid lines that must not reach the image before the
        // rest has been checked.
        image.cells[0][0].ch = 'k';
        std::string error;
        EXPECT_FALSE(parseScreenDump(c.text, image, error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_EQ(image.cells[0][0].ch, 'k') << c.what << ": a failed parse changed the image";
    }
}

TEST(ConsoleFontFile, RefusesAFileThatIsNoFont) {
    std::string path = ::testing::TempDir() + "not-a-font.psf";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("hello", f);
    std::fclose(f);
    ConsoleFont font;
    std::string error;
    EXPECT_FALSE(font.load(path, error));
    EXPECT_NE(error.find("no PSF"), std::string::npos) << error;
    // The error string still holds the first failure's text, so only the return value is checked
    // for the missing file.
    EXPECT_FALSE(font.load(path + ".missing", error));
    std::remove(path.c_str());
}

}  // namespace
}  // namespace kv
