#include "pdf3d/labeltext.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "pdf3d/utf8.h"

namespace pdf3d {

namespace {

// Sizes beyond these make textures that no reader would take; such labels are drawn at the limit.
constexpr double kLargestEm = 512;
constexpr std::int64_t kLargestSide = 8192;

struct Glyph {
  FT_Face face;
  FT_UInt index;
  std::int64_t advance;
};

/// The label's glyphs line by line, with the width of each line in pixels.
struct TextLines {
  std::vector<std::vector<Glyph>> glyphs = std::vector<std::vector<Glyph>>(1);
  std::vector<std::int64_t> widths = std::vector<std::int64_t>(1, 0);
};

/// The picture's size and where its lines sit, in pixels.
struct TextBox {
  std::int64_t ascender = 0;
  std::int64_t lineHeight = 1;
  std::int64_t textWidth = 1;
  std::int64_t width = 1;
  std::int64_t height = 1;
};

FT_Face Sized(FT_Face face, FT_UInt em) {
  if (face) FT_Set_Pixel_Sizes(face, 0, em);
  return face;
}

}  // namespace

struct LabelRenderer::Fonts {
  FT_Library library = nullptr;
  FcConfig* config = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces;        // by file and face index
  std::map<std::pair<std::string, char32_t>, FT_Face> chosen;  // by family and character

  Fonts() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
    config = FcInitLoadConfigAndFonts();
  }
  ~Fonts() {
    for (auto& [key, face] : faces) {
      if (face) FT_Done_Face(face);
    }
    if (library) FT_Done_FreeType(library);
    if (config) FcConfigDestroy(config);
  }

  FT_Face Open(const std::string& file, int index) {
    const auto key = std::make_pair(file, index);
    if (const auto found = faces.find(key); found != faces.end()) return found->second;
    FT_Face face = nullptr;
    if (library && FT_New_Face(library, file.c_str(), index, &face) != 0) face = nullptr;
    faces[key] = face;
    return face;
  }

  /// The best match for the family, narrowed to fonts that hold `code` when it is not 0.
  FT_Face Match(const std::string& family, char32_t code) {
    if (!config) return nullptr;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (code != 0) {
      FcCharSet* set = FcCharSetCreate();
      FcCharSetAddChar(set, code);
      FcPatternAddCharSet(pattern, FC_CHARSET, set);
      FcCharSetDestroy(set);
    }
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FT_Face face = nullptr;
    if (match) {
      FcChar8* file = nullptr;
      int index = 0;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        face = Open(reinterpret_cast<const char*>(file), index);
      }
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return face;
  }

  FT_Face ForCharacter(const std::string& family, char32_t code) {
    const auto key = std::make_pair(family, code);
    if (const auto found = chosen.find(key); found != chosen.end()) return found->second;
    FT_Face face = Match(family, 0);
    if (!face || FT_Get_Char_Index(face, code) == 0) {
      FT_Face fallback = Match(family, code);
      if (fallback && FT_Get_Char_Index(fallback, code) != 0) face = fallback;
    }
    chosen[key] = face;
    return face;
  }

  /// The label's glyphs, each from the family's font or, where that lacks it, a font that has it.
  TextLines LayOut(const Label& label, FT_UInt em) {
    TextLines text;
    for (char32_t code : DecodeUtf8(label.text)) {
      if (code == U'\n') {
        text.glyphs.emplace_back();
        text.widths.push_back(0);
        continue;
      }
      if (code == U'\r') continue;
      FT_Face face = Sized(ForCharacter(label.font, code), em);
      if (!face) continue;
      const FT_UInt index = FT_Get_Char_Index(face, code);
      if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) continue;
      const std::int64_t advance = (face->glyph->advance.x + 32) >> 6;
      text.glyphs.back().push_back({face, index, advance});
      text.widths.back() += advance;
    }
    return text;
  }

  /// The picture's size: the lines at the height of the family's font, inside a clear border of one pixel.
  TextBox Measure(const TextLines& text, const std::string& family, FT_UInt em) {
    FT_Face primary = Sized(Match(family, 0), em);
    TextBox box;
    box.ascender = primary ? (primary->size->metrics.ascender + 63) >> 6 : em;
    box.lineHeight = std::max<std::int64_t>(1, primary ? (primary->size->metrics.height + 63) >> 6 : em);
    box.textWidth = std::max<std::int64_t>(1, *std::max_element(text.widths.begin(), text.widths.end()));
    box.width = std::min(kLargestSide, box.textWidth + 2);
    box.height = std::min(kLargestSide, static_cast<std::int64_t>(text.glyphs.size()) * box.lineHeight + 2);
    return box;
  }
};

LabelRenderer::LabelRenderer() : fonts_(std::make_unique<Fonts>()) {}
LabelRenderer::~LabelRenderer() = default;

namespace {

/// Adds the glyph's coverage at the pen to the picture (top row first), inside its clear border.
void DrawGlyph(const Glyph& glyph, FT_UInt em, std::int64_t penX, std::int64_t baseline, const TextBox& box,
               std::vector<float>& coverage) {
  FT_Set_Pixel_Sizes(glyph.face, 0, em);
  if (FT_Load_Glyph(glyph.face, glyph.index, FT_LOAD_RENDER) != 0) return;
  const FT_GlyphSlot slot = glyph.face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  for (unsigned row = 0; row < bitmap.rows; ++row) {
    const std::int64_t y = baseline - slot->bitmap_top + row;
    if (y < 1 || y >= box.height - 1) continue;
    for (unsigned column = 0; column < bitmap.width; ++column) {
      const std::int64_t x = penX + slot->bitmap_left + column;
      if (x < 1 || x >= box.width - 1) continue;
      const std::uint8_t value = bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + column];
      float& cell = coverage[static_cast<std::size_t>(y * box.width + x)];
      cell = std::max(cell, static_cast<float>(value) / 255.0f);
    }
  }
}

/// The coverage of every pixel, top row first; each line is placed by the horizontal anchor.
std::vector<float> DrawLines(const TextLines& text, FT_UInt em, const TextBox& box, double anchorX) {
  std::vector<float> coverage(static_cast<std::size_t>(box.width * box.height), 0.0f);
  const double anchor = std::clamp(std::isfinite(anchorX) ? anchorX : 0.0, 0.0, 1.0);
  for (std::size_t line = 0; line < text.glyphs.size(); ++line) {
    std::int64_t penX = 1 + static_cast<std::int64_t>(std::llround(
                                static_cast<double>(box.textWidth - text.widths[line]) * anchor));
    const std::int64_t baseline = 1 + static_cast<std::int64_t>(line) * box.lineHeight + box.ascender;
    for (const Glyph& glyph : text.glyphs[line]) {
      DrawGlyph(glyph, em, penX, baseline, box, coverage);
      penX += glyph.advance;
    }
  }
  return coverage;
}

/// The colour in every texel and the coverage times the colour's alpha as alpha, bottom row first.
Texture ColouredTexture(const std::vector<float>& coverage, const TextBox& box, Rgba colour) {
  const double alpha = std::clamp(std::isfinite(colour.a) ? colour.a : 1.0, 0.0, 1.0);
  Texture texture{static_cast<std::uint32_t>(box.width), static_cast<std::uint32_t>(box.height), 4, {}};
  texture.pixels.resize(static_cast<std::size_t>(box.width * box.height * 4));
  for (std::int64_t y = 0; y < box.height; ++y) {
    const std::int64_t sourceRow = box.height - 1 - y;  // the texture's first row is the picture's bottom
    for (std::int64_t x = 0; x < box.width; ++x) {
      std::uint8_t* texel = &texture.pixels[static_cast<std::size_t>((y * box.width + x) * 4)];
      texel[0] = ChannelByte(colour.r);
      texel[1] = ChannelByte(colour.g);
      texel[2] = ChannelByte(colour.b);
      texel[3] = ChannelByte(coverage[static_cast<std::size_t>(sourceRow * box.width + x)] * alpha);
    }
  }
  return texture;
}

}  // namespace

Texture LabelRenderer::Render(const Label& label, Rgba colour) {
  const double emSize = label.fontSize * label.resolution / 72;
  const auto em =
      static_cast<FT_UInt>(std::clamp(std::isfinite(emSize) ? std::round(emSize) : 1.0, 1.0, kLargestEm));
  const TextLines text = fonts_->LayOut(label, em);
  const TextBox box = fonts_->Measure(text, label.font, em);
  return ColouredTexture(DrawLines(text, em, box, label.anchorX), box, colour);
}

}  // namespace pdf3d
