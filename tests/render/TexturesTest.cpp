/*
 * Checks how Textures turns configured texture assets into 8-bit RGBA, top row first, and how it
 * records images it cannot use. PNG fixtures are written with lodepng in exactly the colour type,
 * depth and interlacing named, and makeImage computes from the same samples the RGBA each must
 * decode to. setTextures appends one record per TEXTURE asset in order. A failed asset keeps its
 * place with no image and a reason, which failures() turns into a line. Size limits are read from
 * the header through pngSize before any decode, and leaveOutLargerThan and
 * leaveOutWhatTheGLCannotHold later take images out in place.
 */
#include "render/Textures.h"
#include "tests/support/GlContext.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDemo.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

using Kalvex::Configuration;
using Kalvex::Textures;

namespace {

using Bytes = std::vector<unsigned char>;
using Rgba = std::array<unsigned char, 4>;

// One kind of PNG file to make, and what it must decode to.
struct Fixture {
    const char* file;
    LodePNGColorType type;
    unsigned depth;
    unsigned width;
    unsigned height;
    // True writes the file with Adam7 interlacing, interlace method 1.
    bool interlaced = false;
};

// Five entries with differing alphas, so transparency in the palette is exercised as well as
// colour.
const std::vector<Rgba> PALETTE = {
    {255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}, {10, 20, 30, 255}, {200, 100, 50, 77},
};

// Samples per pixel; a palette pixel is a single index.
unsigned channelsOf(LodePNGColorType type) {
    switch (type) {
    case LCT_GREY:
    case LCT_PALETTE:
        return 1;
    case LCT_GREY_ALPHA:
        return 2;
    case LCT_RGB:
        return 3;
    default:
        return 4;
    }
}

// Samples packed most significant bit first with no gap between rows, as lodepng takes them.
class BitWriter {
public:
    // Writes the low bits of value, highest first, and opens a zero byte at each byte boundary.
    // put(3, 2) followed by put(1, 2) leaves the single byte 0xD0.
    void put(unsigned value, unsigned bits) {
        for (unsigned bit = bits; bit-- > 0;) {
            if (used % 8 == 0) {
                bytes.push_back(0);
            }
            if ((value >> bit) & 1u) {
                bytes.back() |= static_cast<unsigned char>(0x80u >> (used % 8));
            }
            ++used;
        }
    }
    Bytes bytes;

private:
    // Bits written over all calls; it picks both the byte and the position inside it.
    size_t used = 0;
};

// The raw samples for lodepng's encoder and the 8-bit RGBA they stand for. Every pixel
// differs from its neighbours so that a swapped row or column shows.
void makeImage(const Fixture& fixture, Bytes& raw, Bytes& expected) {
    // The largest sample at the given depth: 3 at depth 2, 65535 at depth 16.
    const unsigned maximum = (1u << fixture.depth) - 1;
    const unsigned channels = channelsOf(fixture.type);
    BitWriter writer;
    for (unsigned i = 0; i < fixture.width * fixture.height; ++i) {
        Rgba rgba;
        if (fixture.type == LCT_PALETTE) {
            // Indices cycle through the five entries, all within reach of depth 4 or 8.
            const unsigned index = i % PALETTE.size();
            writer.put(index, fixture.depth);
            rgba = PALETTE[index];
        } else {
            unsigned char eight[4];
            for (unsigned c = 0; c < channels; ++c) {
                // Traced at depth 2: pixel 0, channel 0 gives 40503 % 4 = 3, which becomes 3 * 255
                // / 3 = 255 in eight bits.
                const unsigned sample = ((i * 5 + c * 3 + 1) * 40503u) % (maximum + 1);
                writer.put(sample, fixture.depth);
                // Fewer bits are scaled up to the full range, sixteen are cut to the high byte.
                eight[c] = static_cast<unsigned char>(fixture.depth == 16 ? sample >> 8
                                                                          : sample * 255 / maximum);
            }
            // Grey is copied to all three colours, and types without alpha are opaque.
            switch (fixture.type) {
            case LCT_GREY:
                rgba = {eight[0], eight[0], eight[0], 255};
                break;
            case LCT_GREY_ALPHA:
                rgba = {eight[0], eight[0], eight[0], eight[1]};
                break;
            case LCT_RGB:
                rgba = {eight[0], eight[1], eight[2], 255};
                break;
            default:
                rgba = {eight[0], eight[1], eight[2], eight[3]};
                break;
            }
        }
        expected.insert(expected.end(), rgba.begin(), rgba.end());
    }
    // The raw bytes are the packed samples, which info_raw below describes to the encoder.
    raw = writer.bytes;
}

// Writes the fixture in exactly its colour type and depth (no re-encoding to a smaller
// form) and returns the pixels it must decode to.
Bytes writePng(const TempDir& dir, const Fixture& fixture) {
    Bytes raw;
    Bytes expected;
    makeImage(fixture, raw, expected);
    lodepng::State state;
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = fixture.type;
    state.info_raw.bitdepth = fixture.depth;
    state.info_png.color.colortype = fixture.type;
    state.info_png.color.bitdepth = fixture.depth;
    state.info_png.interlace_method = fixture.interlaced ? 1 : 0;
    // The same palette describes the raw indices and goes into the file.
    if (fixture.type == LCT_PALETTE) {
        for (const Rgba& entry : PALETTE) {
            lodepng_palette_add(&state.info_raw, entry[0], entry[1], entry[2], entry[3]);
            lodepng_palette_add(&state.info_png.color, entry[0], entry[1], entry[2], entry[3]);
        }
    }
    Bytes png;
    EXPECT_EQ(lodepng::encode(png, raw, fixture.width, fixture.height, state), 0u) << fixture.file;
    // The header must say what the fixture claims to be.
    EXPECT_GT(png.size(), 28u);
    // In a PNG the IHDR data starts at byte 16, after the signature, chunk length and chunk type.
    // So byte 24 is the bit depth, 25 the colour type and 28 the interlace method. The guard keeps
    // the indexing inside the file.
    if (png.size() > 28) {
        EXPECT_EQ(png[24], fixture.depth) << fixture.file;
        EXPECT_EQ(png[25], static_cast<unsigned>(fixture.type)) << fixture.file;
        EXPECT_EQ(png[28], fixture.interlaced ? 1 : 0) << fixture.file;
    }
    EXPECT_EQ(lodepng::save_file(png, dir.file(fixture.file)), 0u);
    return expected;
}

// A TEXTURE asset carrying its file and name.
Configuration::Asset asset(const std::string& file, const std::string& name) {
    Configuration::Asset result;
    result.type = Configuration::TEXTURE;
    result.file = file;
    result.name = name;
    return result;
}

std::vector<std::string> namesOf(const Textures& textures) {
    std::vector<std::string> names;
    for (const auto& texture : textures.textureList) {
        names.push_back(texture.name);
    }
    return names;
}

// Each record's failure, in list order; empty for an image that can be used.
std::vector<std::string> failuresOf(const Textures& textures) {
    std::vector<std::string> failures;
    for (const auto& texture : textures.textureList) {
        failures.push_back(texture.failure);
    }
    return failures;
}

// A record without an image holds nothing to upload.
void expectNoImage(const Textures::Texture& texture) {
    EXPECT_TRUE(texture.pixels.empty()) << texture.name;
    EXPECT_EQ(texture.width, 0u) << texture.name;
    EXPECT_EQ(texture.height, 0u) << texture.name;
}

} // namespace

// Sub-byte depths with odd widths end rows inside a byte; for example, three grey2 pixels make 6
// bits. One-pixel, single-column and interlaced images cover the other edges.
TEST(Textures, EveryColourTypeBecomesRgbaTopRowFirst) {
    TempDir dir;
    const Fixture fixtures[] = {
        {"grey.png", LCT_GREY, 8, 3, 2},
        {"grey2.png", LCT_GREY, 2, 3, 2},
        {"grey4.png", LCT_GREY, 4, 5, 3},
        {"grey16.png", LCT_GREY, 16, 3, 2},
        {"grey-alpha.png", LCT_GREY_ALPHA, 8, 3, 2},
        {"grey-alpha16.png", LCT_GREY_ALPHA, 16, 2, 3},
        {"palette.png", LCT_PALETTE, 8, 3, 2},
        {"palette4.png", LCT_PALETTE, 4, 3, 3},
        {"rgb.png", LCT_RGB, 8, 3, 2},
        {"rgb16.png", LCT_RGB, 16, 3, 2},
        {"rgba.png", LCT_RGBA, 8, 3, 2},
        {"rgba16.png", LCT_RGBA, 16, 3, 2},
        {"one.png", LCT_RGBA, 8, 1, 1},
        {"one-grey.png", LCT_GREY, 8, 1, 1},
        {"column.png", LCT_RGB, 8, 1, 7},
        {"interlaced.png", LCT_RGBA, 8, 37, 23, true},
    };
    std::vector<Bytes> expected;
    std::vector<Configuration::Asset> assets;
    for (const Fixture& fixture : fixtures) {
        expected.push_back(writePng(dir, fixture));
        assets.push_back(asset(dir.file(fixture.file), std::string("sampler_") + fixture.file));
    }

    Textures textures;
    textures.setTextures(assets);

    // ASSERT, since the loop below indexes one record per fixture.
    ASSERT_EQ(textures.textureList.size(), std::size(fixtures));
    for (size_t i = 0; i < std::size(fixtures); ++i) {
        const Fixture& fixture = fixtures[i];
        const Textures::Texture& texture = textures.textureList[i];
        SCOPED_TRACE(fixture.file);
        EXPECT_EQ(texture.name, std::string("sampler_") + fixture.file);
        EXPECT_EQ(texture.width, fixture.width);
        EXPECT_EQ(texture.height, fixture.height);
        EXPECT_EQ(texture.pixels.size(), size_t(fixture.width) * fixture.height * 4);
        EXPECT_EQ(texture.pixels, expected[i]);
    }
}

TEST(Textures, OneByOneImageIsFourBytes) {
    TempDir dir;
    const Bytes pixel = {12, 34, 56, 78};
    // lodepng's file encoder writes 8-bit RGBA by default, so the pixel must come back as the same
    // four bytes.
    ASSERT_EQ(lodepng::encode(dir.file("dot.png"), pixel, 1, 1), 0u);
    Textures textures;
    textures.setTextures({asset(dir.file("dot.png"), "dot")});
    ASSERT_EQ(textures.textureList.size(), 1u);
    EXPECT_EQ(textures.textureList[0].pixels, pixel);
    EXPECT_EQ(textures.textureList[0].width, 1u);
    EXPECT_EQ(textures.textureList[0].height, 1u);
}

TEST(Textures, NothingToDecodeLeavesTheListEmpty) {
    TempDir dir;
    writePng(dir, {"rgb.png", LCT_RGB, 8, 3, 2});
    Configuration::Asset other = asset(dir.file("rgb.png"), "other");
    // No other asset type is defined; any value but TEXTURE must be passed over.
    other.type = static_cast<Configuration::AssetType>(1);

    Textures textures;
    // An empty list, or a list of non-texture assets only, leaves no record. A texture asset among
    // others is kept.
    textures.setTextures({});
    EXPECT_TRUE(textures.textureList.empty());
    textures.setTextures({other, other});
    EXPECT_TRUE(textures.textureList.empty());
    textures.setTextures({other, asset(dir.file("rgb.png"), "kept"), other});
    EXPECT_EQ(namesOf(textures), std::vector<std::string>{"kept"});
}

// Every asset keeps its place, so that the images after it keep their texture units and a
// sampler whose image failed is not given another one.
TEST(Textures, FilesThatDoNotDecodeKeepTheirPlaceWithTheirReason) {
    TempDir dir;
    writePng(dir, {"good.png", LCT_RGBA, 8, 4, 4});
    const std::string png = dir.read("good.png");

    // One byte in the middle of the file changes after its CRCs were computed.
    std::string badCrc = png;
    badCrc[png.size() / 2] = static_cast<char>(badCrc[png.size() / 2] ^ 0x5a);
    std::string badSignature = png;
    badSignature[1] = 'Q';
    // Half a file stops inside its chunks; the signature-only file holds the 8 signature bytes and
    // no chunk at all.
    dir.write("truncated.png", png.substr(0, png.size() / 2));
    dir.write("signature-only.png", png.substr(0, 8));
    dir.write("bad-crc.png", badCrc);
    dir.write("bad-signature.png", badSignature);
    dir.write("empty.png", "");
    dir.write("text.png", "this is not an image\n");
    // Writing a file inside it makes folder a directory, which cannot be read as a file, just like
    // a missing one.
    dir.write("folder/inner.txt", "");

    const struct {
        const char* file;
        const char* failure;
    } broken[] = {
        {"missing.png", "cannot be read"},         {"truncated.png", "not a PNG image"},
        {"signature-only.png", "not a PNG image"}, {"bad-crc.png", "not a PNG image"},
        {"bad-signature.png", "not a PNG image"},  {"empty.png", "not a PNG image"},
        {"text.png", "not a PNG image"},           {"folder", "cannot be read"},
    };
    std::vector<Configuration::Asset> assets;
    std::vector<std::string> names;
    std::vector<std::string> failures;
    std::vector<std::string> lines;
    // Each broken asset is followed by a good one, so a good record's position shows whether the
    // failed one kept its place. failures() gives one line per failed record, "cannot use texture
    // NAME (PATH): REASON", in list order.
    for (size_t i = 0; i < std::size(broken); ++i) {
        const std::string name = std::string("broken_") + broken[i].file;
        assets.push_back(asset(dir.file(broken[i].file), name));
        names.push_back(name);
        failures.push_back(broken[i].failure);
        lines.push_back("cannot use texture " + name + " (" + dir.file(broken[i].file) +
                        "): " + broken[i].failure);
        const std::string good = "good" + std::to_string(i);
        assets.push_back(asset(dir.file("good.png"), good));
        names.push_back(good);
        failures.push_back("");
    }

    Textures textures;
    textures.setTextures(assets);

    EXPECT_EQ(namesOf(textures), names);
    EXPECT_EQ(failuresOf(textures), failures);
    EXPECT_EQ(textures.failures(), lines);
    // Failed records hold no image; good ones hold 4 by 4 RGBA.
    for (const auto& texture : textures.textureList) {
        if (texture.failure.empty()) {
            EXPECT_EQ(texture.pixels.size(), 4u * 4u * 4u);
            EXPECT_EQ(texture.file, dir.file("good.png"));
        } else {
            expectNoImage(texture);
        }
    }
}

TEST(Textures, RelativePathsCountFromTheCurrentDirectory) {
    TempDir dir;
    // Creates the pics directory so writePng can save into it.
    dir.write("pics/.keep", "");
    const Bytes expected = writePng(dir, {"pics/rgb.png", LCT_RGB, 8, 3, 2});
    // Makes the temporary directory current, so the relative asset path resolves inside it.
    dir.enter();
    Textures textures;
    textures.setTextures({asset("pics/rgb.png", "relative")});
    ASSERT_EQ(textures.textureList.size(), 1u);
    EXPECT_EQ(textures.textureList[0].pixels, expected);
}

// Records with the same name are not merged; both stay, in order, each with its own image.
TEST(Textures, SameNameGivesTwoRecordsInOrder) {
    TempDir dir;
    const Bytes first = writePng(dir, {"first.png", LCT_RGB, 8, 3, 2});
    const Bytes second = writePng(dir, {"second.png", LCT_GREY, 8, 2, 2});
    Textures textures;
    textures.setTextures(
        {asset(dir.file("first.png"), "image"), asset(dir.file("second.png"), "image")});
    ASSERT_EQ(textures.textureList.size(), 2u);
    EXPECT_EQ(textures.textureList[0].name, "image");
    EXPECT_EQ(textures.textureList[1].name, "image");
    EXPECT_EQ(textures.textureList[0].pixels, first);
    EXPECT_EQ(textures.textureList[1].pixels, second);
    EXPECT_EQ(textures.textureList[1].width, 2u);
}

TEST(Textures, EveryCallAppends) {
    TempDir dir;
    const Bytes first = writePng(dir, {"a.png", LCT_RGBA, 8, 2, 2});
    const Bytes second = writePng(dir, {"b.png", LCT_PALETTE, 8, 3, 1});
    Textures textures;
    textures.setTextures({asset(dir.file("a.png"), "a")});
    // Stand-ins for what the main pass writes after its upload; they must survive.
    textures.textureList[0].id = 7;
    textures.textureList[0].location = 3;

    // A second call appends after the earlier records and leaves the id and location already set
    // on them as they were.
    textures.setTextures({asset(dir.file("b.png"), "b"), asset(dir.file("a.png"), "a")});

    EXPECT_EQ(namesOf(textures), (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_EQ(textures.textureList[0].pixels, first);
    EXPECT_EQ(textures.textureList[0].id, 7u);
    EXPECT_EQ(textures.textureList[0].location, 3);
    EXPECT_EQ(textures.textureList[1].pixels, second);
    EXPECT_EQ(textures.textureList[2].pixels, first);
}

TEST(Textures, BundledIconDecodes) {
    // The icon named by a default Configuration, under the source directory.
    const std::string icon = std::string(MIRELKA_SOURCE_DIR) + "/" + Configuration().demo.icon;
    Textures textures;
    textures.setTextures({asset(icon, "icon")});
    ASSERT_EQ(textures.textureList.size(), 1u);
    const Textures::Texture& texture = textures.textureList[0];
    EXPECT_EQ(texture.width, 32u);
    EXPECT_EQ(texture.height, 32u);
    // Transparent corners around an opaque middle.
    EXPECT_EQ(texture.pixels[3], 0);
    // Byte 3 is the first pixel's alpha; (16 * 32 + 16) * 4 + 3 = 2115 is the alpha of pixel (16,
    // 16).
    EXPECT_EQ(texture.pixels[(16 * 32 + 16) * 4 + 3], 255);
}

// A small file may hold an image of gigabytes; its header is read before anything is
// decoded, and an image beyond the sizes decoded keeps its place without an image.
TEST(Textures, ImagesTooLargeToDecodeKeepTheirPlaceWithTheirReason) {
    TempDir dir;
    writePng(dir, {"good.png", LCT_RGBA, 8, 4, 4});
    const struct {
        std::uint32_t width;
        std::uint32_t height;
        const char* failure;
    } images[] = {
        {16385, 1, "too large: 16385 by 1 pixels, more than 16384 on a side"},
        {1, 16385, "too large: 1 by 16385 pixels, more than 16384 on a side"},
        {20000, 500, "too large: 20000 by 500 pixels, more than 16384 on a side"},
        {16384, 16384, "too large: 16384 by 16384 pixels, more than 67108864 pixels in all"},
        {8192, 8193, "too large: 8192 by 8193 pixels, more than 67108864 pixels in all"},
        {16384, 1, ""},
        {1, 16384, ""},
        {4096, 2, ""},
    };
    // The messages give the limits: a side may be 16384 at most, and the whole image 67108864
    // pixels, which is 8192 × 8192. 8192 × 8193 = 67117056 goes over. 16384 × 16384 fails on the
    // total only, and 4096 × 2 stays within both.
    std::vector<Configuration::Asset> assets;
    std::vector<std::string> failures;
    for (const auto& image : images) {
        const std::string name = std::to_string(image.width) + "x" + std::to_string(image.height);
        dir.write(name + ".png", testdemo::blackPngFile(image.width, image.height));
        assets.push_back(asset(dir.file(name + ".png"), name));
        failures.push_back(image.failure);
        // A good image follows each large one to show that the large one kept its place.
        assets.push_back(asset(dir.file("good.png"), "good after " + name));
        failures.push_back("");
    }
    // The largest of them all is still a small file.
    EXPECT_LT(dir.read("16384x16384.png").size(), 64u * 1024);

    Textures textures;
    textures.setTextures(assets);

    EXPECT_EQ(failuresOf(textures), failures);
    for (const auto& texture : textures.textureList) {
        // Images within both limits decode to width × height × 4 bytes; the rest hold no image.
        if (texture.failure.empty()) {
            EXPECT_GT(texture.width, 0u) << texture.name;
            EXPECT_EQ(texture.pixels.size(), size_t(texture.width) * texture.height * 4)
                << texture.name;
        } else {
            expectNoImage(texture);
        }
    }
}

TEST(Textures, PngSizeComesFromTheHeaderAlone) {
    TempDir dir;
    writePng(dir, {"wide.png", LCT_RGB, 8, 37, 23});
    const std::string png = dir.read("wide.png");
    // Signature (8 bytes) and the IHDR chunk (25 bytes).
    const Bytes header(png.begin(), png.begin() + 33);
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // pngSize reads width and height from these 33 bytes alone, without decoding.
    ASSERT_TRUE(Textures::pngSize(header, width, height));
    EXPECT_EQ(width, 37u);
    EXPECT_EQ(height, 23u);

    Bytes badCrc = header;
    // Byte 20 is the first byte of the height, so flipping it breaks the IHDR CRC. A header one
    // byte short, no bytes at all and plain text must fail too.
    badCrc[20] ^= 0x01;
    const std::string text = "this is not an image\n";
    for (const Bytes& broken : {Bytes(header.begin(), header.end() - 1), badCrc, Bytes(),
                                Bytes(text.begin(), text.end())}) {
        EXPECT_FALSE(Textures::pngSize(broken, width, height)) << broken.size();
    }
}

TEST(Textures, ImagesLargerThanAGivenSideLoseTheirImageInPlace) {
    TempDir dir;
    writePng(dir, {"square.png", LCT_RGBA, 8, 4, 4});
    writePng(dir, {"wide.png", LCT_RGBA, 8, 5, 1});
    writePng(dir, {"tall.png", LCT_RGBA, 8, 1, 5});
    Textures textures;
    textures.setTextures({asset(dir.file("wide.png"), "wide"), asset(dir.file("square.png"), "a"),
                          asset(dir.file("tall.png"), "tall"),
                          asset(dir.file("missing.png"), "b")});
    // A side over 4 loses its image in place, and 4 by 4 stays. The missing file keeps its read
    // failure rather than getting a size failure.
    textures.leaveOutLargerThan(4);
    EXPECT_EQ(namesOf(textures), (std::vector<std::string>{"wide", "a", "tall", "b"}));
    // failures() lists only the failed records, in list order.
    EXPECT_EQ(textures.failures(),
              (std::vector<std::string>{
                  "cannot use texture wide (" + dir.file("wide.png") +
                      "): too large: 5 by 1 pixels, more than the GL takes, 4 on a side",
                  "cannot use texture tall (" + dir.file("tall.png") +
                      "): too large: 1 by 5 pixels, more than the GL takes, 4 on a side",
                  "cannot use texture b (" + dir.file("missing.png") + "): cannot be read"}));
    expectNoImage(textures.textureList[0]);
    EXPECT_EQ(textures.textureList[1].pixels.size(), 4u * 4u * 4u);
    expectNoImage(textures.textureList[2]);
}

// The GL's own largest texture, asked of a real context: an image beyond it could not be
// uploaded.
TEST(Textures, ImagesBeyondTheGlTextureSizeLoseTheirImage) {
    GlContext context;
    ASSERT_TRUE(context.open(16, 16, 4, 3));
    // GL_MAX_TEXTURE_SIZE is the largest width or height the context takes for a 2D texture.
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    const std::uint32_t side = static_cast<std::uint32_t>(largest);
    const std::string limit = ", more than the GL takes, " + std::to_string(side) + " on a side";
    // Records as setTextures makes them; their pixels are never looked at here.
    Textures textures;
    // Exactly the GL's largest side stays and one more fails, for width and for height. The
    // records hold no pixels, so the check goes by width and height alone.
    for (auto [name, width, height] :
         {std::tuple{"widest", side, 1u}, std::tuple{"too wide", side + 1, 1u},
          std::tuple{"tallest", 1u, side}, std::tuple{"too tall", 1u, side + 1}}) {
        Textures::Texture texture;
        texture.name = name;
        texture.width = width;
        texture.height = height;
        textures.textureList.push_back(texture);
    }
    textures.leaveOutWhatTheGLCannotHold();
    EXPECT_EQ(failuresOf(textures),
              (std::vector<std::string>{
                  "", "too large: " + std::to_string(side + 1) + " by 1 pixels" + limit, "",
                  "too large: 1 by " + std::to_string(side + 1) + " pixels" + limit}));
    context.close();
}
