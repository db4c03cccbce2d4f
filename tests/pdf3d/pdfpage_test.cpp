// The PDF file around the 3D stream, read back with qpdf and pdfimages.

#include "pdf3d/pdfpage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "pdf3d/dump.h"
#include "support/support.h"

namespace pdf3d {
namespace {

using qel::test::Json;
namespace fs = std::filesystem;

// `command -v` is the shell's own lookup and exits with 0 when the name can be run; its output is
// discarded since the status is enough.
bool HaveCommand(const char* name) {
  return qel::test::RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1").status == 0;
}

// GTEST_SKIP returns from the function it stands in, so this belongs in the test body itself; in a
// helper it would leave just the helper.
#define REQUIRE_COMMAND(name) \
  if (!HaveCommand(name)) GTEST_SKIP() << name << " is not installed"

// A valid page that the tests copy and then change in a few fields. The annotation keeps 25 units
// from every edge (612 - 25 = 587, 792 - 25 = 767). The camera stands at (0, 10, 0) and looks
// along (0, -1, 0), so an orbit of 10 puts its centre at the origin.
PageDocument SmallPage() {
  PageDocument page;
  page.width = 612;
  page.height = 792;
  page.annotation = {25, 25, 587, 767};
  page.stream = {'U', '3', 'D', 0};
  page.view.name = "Main";
  page.view.cameraToWorld = {1, 0, 0, 0, 0, 1, 0, -1, 0, 0, 10, 0};
  page.view.orbit = 10;
  page.view.fieldOfView = 30;
  page.view.background = {1, 1, 1};
  page.script = "var x = 1;";
  page.producer = "test";
  return page;
}

// Uses EXPECT because a function that returns a value cannot use ASSERT. The path comes back even
// after a failed write, and a second call with the same name reuses the path.
fs::path WritePage(const PageDocument& page, const std::string& name) {
  std::string error;
  const fs::path file = qel::test::TempDir() / name;
  EXPECT_TRUE(WritePageDocument(page, file.string(), error)) << error;
  return file;
}

/// Every object of the file as qpdf reads it: a stream's dictionary, or the object's value.
struct Objects {
  explicit Objects(const fs::path& file) {
    const auto run = qel::test::RunCommand("qpdf --json=2 --json-key=qpdf " + qel::test::Quoted(file));
    EXPECT_EQ(run.status, 0) << run.output;
    json = Json::Parse(run.output);
  }
  /// The first object whose dictionary has `key` equal to `value`, and its number.
  std::pair<const Json*, std::string> Find(const std::string& key, const std::string& value) const {
    // In qpdf's JSON version 2, "qpdf" is an array whose second element maps the object names to
    // the objects.
    for (const auto& [name, object] : json["qpdf"][1].members) {
      const Json& body = object.Has("stream") ? object["stream"]["dict"] : object["value"];
      // For "obj:12 0 R" the space is at 6, so the number is the 6 - 4 = 2 characters from
      // position 4: "12". The returned pointer leads into `json`, so this Objects has to outlive
      // its use.
      if (body[key].text == value) return {&body, name.substr(4, name.find(' ') - 4)};  // "obj:12 0 R"
    }
    ADD_FAILURE() << "no object with " << key << " " << value;
    // The failure is recorded but the test goes on, so callers still need something they can
    // dereference.
    static const Json none;
    return {&none, ""};
  }
  Json json;
};

// qpdf undoes the stream's filters first, so the result compares directly with the bytes given to
// the page.
std::string StreamData(const fs::path& file, const std::string& object) {
  return qel::test::RunCommand("qpdf --show-object=" + object + " --filtered-stream-data " +
                               qel::test::Quoted(file))
      .output;
}

/// "12" of the reference "12 0 R".
std::string ObjectNumber(const Json& reference) { return reference.text.substr(0, reference.text.find(' ')); }

// Items that are not numbers count as 0, so the result has as many entries as the array.
std::vector<double> NumbersOf(const Json& array) {
  std::vector<double> numbers;
  for (const Json& item : array.items) numbers.push_back(item.number);
  return numbers;
}

TEST(PageDocument, StreamsComeBackPackedWhateverTheirSize) {
  REQUIRE_COMMAND("qpdf");
  // An empty stream, a small one and one of 3 MiB (3145728 bytes); the last alone takes the branch
  // that supplies its data through a callback.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1000}, std::size_t{3} << 20}) {
    PageDocument page = SmallPage();
    page.stream.resize(size);
    // The fixed start makes the bytes the same in every run; the unsigned arithmetic wraps at 32
    // bits by definition.
    std::uint32_t state = 12345;
    for (std::uint8_t& byte : page.stream) {
      state = state * 1664525 + 1013904223;
      // The mask leaves 6 of 8 bits, so compression can save about a quarter.
      byte = static_cast<std::uint8_t>((state >> 24) & 0x3F);  // packs somewhat, like coded data
    }
    if (size > 1000) {  // a large stream is made piece by piece while the file is written
      page.streamSize = size;
      page.writeStream = [&page](const ByteSink& sink) {
        // Pieces of 4099 bytes do not divide the size evenly: 767 full ones are followed by one of
        // 1795 bytes, which std::min cuts to what remains.
        for (std::size_t at = 0; at < page.stream.size(); at += 4099)
          sink(page.stream.data() + at, std::min<std::size_t>(4099, page.stream.size() - at));
        return true;
      };
    }
    const fs::path file = WritePage(page, "stream-" + std::to_string(size) + ".pdf");
    std::string report;
    ASSERT_TRUE(qel::test::QpdfAccepts(file, &report)) << report;

    const Objects objects(file);
    const auto [artwork, number] = objects.Find("/Subtype", "/U3D");
    EXPECT_EQ((*artwork)["/Filter"].text, "/FlateDecode") << size;
    const std::string unpacked = StreamData(file, number);
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both strings, megabytes long, on a
    // mismatch.
    EXPECT_TRUE(unpacked == std::string(page.stream.begin(), page.stream.end()))
        << size << " bytes came back as " << unpacked.size();
    // The script is found by following the artwork's own reference, which checks the link as well
    // as the text.
    EXPECT_EQ(StreamData(file, ObjectNumber((*artwork)["/OnInstantiate"])), page.script);
  }
}

/// A locale that writes 1234.5 as "1.234,5".
struct CommaDecimals : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3 asks for groups of three digits.
  std::string do_grouping() const override { return "\3"; }
};

// std::locale::global returns the locale it replaces, which the destructor puts back, so other
// tests do not inherit the changed one.
struct GlobalLocale {
  explicit GlobalLocale(const std::locale& locale) : previous(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous); }
  std::locale previous;
};

TEST(PageDocument, NumbersIgnoreTheLocaleAndAreAlwaysFinite) {
  REQUIRE_COMMAND("qpdf");
  PageDocument page = SmallPage();
  // Above 1000 and with a fraction, so both the thousands mark and the decimal comma would show:
  // "1.224,5" for 1224.5.
  page.width = 1224.5;
  page.annotation = {25.25, 30, 1199.75, 700.5};
  page.view.cameraToWorld[9] = 1234.5;
  page.view.cameraToWorld[10] = NAN;
  page.view.orbit = INFINITY;
  page.view.background = {0.25, -0.0, 1};
  page.images.push_back({1000.5, 20, 100, 50, 1, 1, false, ImageEncoding::Lossless, 0.95, {1, 2, 3}});
  fs::path file;
  {
    // The locale owns the facet and deletes it. Only the write happens inside this block; the
    // former locale is back before the file is examined.
    const GlobalLocale comma(std::locale(std::locale::classic(), new CommaDecimals));
    file = WritePage(page, "locale.pdf");
  }
  std::string report;
  ASSERT_TRUE(qel::test::QpdfAccepts(file, &report)) << report;
  const Objects objects(file);
  EXPECT_EQ(NumbersOf((*objects.Find("/Type", "/Page").first)["/MediaBox"]),
            (std::vector<double>{0, 0, 1224.5, 792}));
  EXPECT_EQ(NumbersOf((*objects.Find("/Subtype", "/3D").first)["/Rect"]),
            (std::vector<double>{25.25, 30, 1199.75, 700.5}));
  const Json& view = *objects.Find("/Type", "/3DView").first;
  EXPECT_EQ(view["/C2W"][9].number, 1234.5);
  // A missing entry would also read as number 0, so the type is checked to tell a written 0 from
  // none.
  EXPECT_EQ(view["/C2W"][10].type, Json::Type::Number);
  EXPECT_EQ(view["/C2W"][10].number, 0);
  EXPECT_EQ(view["/CO"].number, 0);
  // The -0.0 given for green passes as 0, since the two compare equal.
  EXPECT_EQ(NumbersOf(view["/BG"]["/C"]), (std::vector<double>{0.25, 0, 1}));
  const std::string content =
      StreamData(file, ObjectNumber((*objects.Find("/Type", "/Page").first)["/Contents"]));
  // The image's x position reaches the page content, where a grouped "1.000,5" would not match.
  EXPECT_NE(content.find(" 1000.5"), std::string::npos) << content;
}

TEST(PageDocument, ImagesKeepTheirPixelsAndTheirAlpha) {
  REQUIRE_COMMAND("pdfimages");
  PageDocument page = SmallPage();
  // Four pixels with alphas 10, 20, 30 and 255, all different, so a swapped or lost alpha value
  // shows.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 10, 0, 255, 0, 20, 0, 0, 255, 30, 9, 8, 7, 255};
  page.images.push_back({10, 20, 200, 100, 2, 2, true, ImageEncoding::Lossless, 0.95, rgba});
  std::vector<std::uint8_t> grey(8 * 8 * 3, 128);
  page.images.push_back({300, 20, 80, 80, 8, 8, false, ImageEncoding::Jpeg, 0.9, grey});
  const fs::path file = WritePage(page, "images.pdf");

  // page num type width height color comp bpc enc ...
  const std::string list = qel::test::RunCommand("pdfimages -list " + qel::test::Quoted(file)).output;
  std::vector<std::string> kinds;
  std::istringstream lines(list);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string pageNumber, number, type, width, height, colour, components, bits, encoding;
    fields >> pageNumber >> number >> type >> width >> height >> colour >> components >> bits >> encoding;
    // The header and the dashed line of the listing do not begin with "1" and drop out here.
    if (pageNumber == "1") kinds.push_back(type + " " + width + "x" + height + " " + colour + " " + encoding);
  }
  // The image with alpha appears as two entries, its colours and a soft mask, while the opaque one
  // has no mask.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"image 2x2 rgb image", "smask 2x2 gray image", "image 8x8 rgb jpeg"}))
      << list;

  const fs::path prefix = qel::test::TempDir() / "images";
  qel::test::RunCommand("pdfimages " + qel::test::Quoted(file) + " " + qel::test::Quoted(prefix));
  std::string colours = "P6\n2 2\n255\n", alpha = colours;  // pdfimages writes the grey mask as RGB
  for (std::size_t p = 0; p < 4; ++p) {
    // Drops the fourth byte of the pixel; the alpha picture repeats that byte for red, green and
    // blue, so the first pixel there is 10, 10, 10.
    colours.append(reinterpret_cast<const char*>(&rgba[p * 4]), 3);
    alpha.append(3, static_cast<char>(rgba[p * 4 + 3]));
  }
  // pdfimages numbers its files in the order of the listing: 000 holds the colours and 001 the
  // mask.
  EXPECT_EQ(qel::test::ReadFile(prefix.string() + "-000.ppm"), colours);
  EXPECT_EQ(qel::test::ReadFile(prefix.string() + "-001.ppm"), alpha);
}

TEST(PageDocument, NamesAreUtf16AndBytesThatAreNotUtf8AreReplaced) {
  REQUIRE_COMMAND("qpdf");
  // qpdf's JSON marks text strings with "u:". In the last case ff and fe are never valid in UTF-8,
  // and e3 83 begins a three-byte sequence that ends too early; all four bytes become a U+FFFD of
  // their own.
  const std::pair<std::string, std::string> cases[] = {
      {"Main", "u:Main"},
      {"\u30d3\u30e5\u30fc \U0001F600", "u:\u30d3\u30e5\u30fc \U0001F600"},
      {"Ma\xff\xfein\xe3\x83", "u:Ma\uFFFD\uFFFDin\uFFFD\uFFFD"},
  };
  for (const auto& [name, expected] : cases) {
    PageDocument page = SmallPage();
    page.view.name = name;
    const fs::path file = WritePage(page, "names.pdf");
    const Objects objects(file);
    EXPECT_EQ((*objects.Find("/Type", "/3DView").first)["/XN"].text, expected);
  }
}

TEST(PageDocument, RefusalsComeBackAsAReason) {
  struct Case {
    const char* what;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*spoil)(PageDocument&);
  };
  const Case cases[] = {
      {"fewer pixels than the image's size",
       [](PageDocument& page) {
         // A 4 by 4 RGB image needs 4 * 4 * 3 = 48 bytes, and three are given.
         page.images.push_back({0, 0, 10, 10, 4, 4, false, ImageEncoding::Lossless, 0.95, {1, 2, 3}});
       }},
      {"a page of no finite size", [](PageDocument& page) { page.width = NAN; }},
      {"an annotation off every finite place", [](PageDocument& page) { page.annotation[2] = INFINITY; }},
      {"an annotation beyond a PDF number", [](PageDocument& page) { page.annotation[0] = -1e19; }},
      {"a view whose camera is beyond a PDF number",
       [](PageDocument& page) { page.view.cameraToWorld[9] = 5e19; }},
      {"a view whose orbit is beyond a PDF number", [](PageDocument& page) { page.view.orbit = 3e9; }},
      {"an image placed beyond a PDF number",
       [](PageDocument& page) {
         page.images.push_back({1e19, 0, 10, 10, 1, 1, false, ImageEncoding::Lossless, 0.95, {1, 2, 3}});
       }},
      {"a 3D stream that cannot be made whole",
       [](PageDocument& page) { page.writeStream = [](const ByteSink&) { return false; }; }},
  };
  for (const Case& c : cases) {
    // Each case spoils a new page, so a refusal can come from its own change alone.
    PageDocument page = SmallPage();
    c.spoil(page);
    std::string error;
    EXPECT_FALSE(WritePageDocument(page, (qel::test::TempDir() / "refused.pdf").string(), error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  // The page itself is valid here; the folder "missing" does not exist, so the refusal has to come
  // from opening the output.
  EXPECT_FALSE(WritePageDocument(SmallPage(), (qel::test::TempDir() / "missing" / "x.pdf").string(), error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace pdf3d
