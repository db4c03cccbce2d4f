#include "pdf3d/pdfpage.h"

#include <podofo/podofo.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "pdf3d/imagecodec.h"
#include "pdf3d/scene.h"
#include "pdf3d/utf8.h"

namespace pdf3d {

namespace {

using namespace PoDoFo;

constexpr int kNumberDecimals = 6;

/// A finite number as PoDoFo writes reals (fixed, without the locale); NaN and infinity become 0, as does -0.
PdfObject Real(double value) { return PdfObject(std::isfinite(value) && value != 0 ? value : 0.0); }

PdfArray Reals(std::initializer_list<double> values) {
  PdfArray array;
  for (double v : values) array.push_back(Real(v));
  return array;
}

/// A literal string for ASCII, UTF-16 with a byte-order mark otherwise. The text is decoded here, with U+FFFD
/// for bytes that are not UTF-8: PoDoFo's own decoder corrupts memory on such bytes.
PdfString Text(const std::string& utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80 && c != '\0';
  if (ascii) return PdfString(utf8);
  std::vector<pdf_utf16be> units;  // big-endian in memory, as PoDoFo takes them
  for (const char16_t unit : Utf16(utf8)) {
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(unit >> 8), static_cast<std::uint8_t>(unit)};
    pdf_utf16be stored;
    std::memcpy(&stored, bytes, sizeof stored);
    units.push_back(stored);
  }
  return PdfString(units.data(), static_cast<pdf_long>(units.size()));
}

// PoDoFo's Flate filter packs at zlib's default level. The 3D stream of a large mesh is mostly
// arithmetic-coded and packs little further: at the fastest level it takes a third of the time for some 5 %
// more bytes.
constexpr std::size_t kFastFlateFrom = std::size_t{1} << 20;

/// Stores the data with Flate: small streams through PoDoFo's filter, large ones packed here.
void SetFlateStream(PdfObject& object, const std::uint8_t* data, std::size_t size) {
  if (size < kFastFlateFrom) {
    const TVecFilters flate{ePdfFilter_FlateDecode};
    object.GetStream()->Set(reinterpret_cast<const char*>(data), static_cast<pdf_long>(size), flate);
    return;
  }
  uLongf packedSize = compressBound(static_cast<uLong>(size));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, data, static_cast<uLong>(size), Z_BEST_SPEED) != Z_OK)
    PODOFO_RAISE_ERROR_INFO(ePdfError_Flate, "The stream could not be packed");
  PdfMemoryInputStream input(reinterpret_cast<const char*>(packed.data()), static_cast<pdf_long>(packedSize));
  object.GetStream()->SetRawData(&input, static_cast<pdf_long>(packedSize));
  object.GetDictionary().AddKey(PdfName::KeyFilter, PdfName("FlateDecode"));
}

void SetFlateStream(PdfObject& object, const std::string& text) {
  SetFlateStream(object, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

/// Paints on a page or form. Finish writes the content and may throw; a painting left unfinished by an
/// exception is closed quietly, so that PoDoFo does not complain of it.
class Painting {
 public:
  explicit Painting(PdfCanvas* canvas) {
    painter_.SetPage(canvas);
    painter_.SetPrecision(kNumberDecimals);
  }
  ~Painting() {
    if (finished_) return;
    // The exception that left the page unfinished is the one to report, not a second one from here.
    try {
      painter_.FinishPage();
    } catch (...) {  // NOLINT(bugprone-empty-catch)
    }
  }
  Painting(const Painting&) = delete;
  Painting& operator=(const Painting&) = delete;
  PdfPainter* operator->() { return &painter_; }
  void Finish() {
    finished_ = true;
    painter_.FinishPage();
  }

 private:
  PdfPainter painter_;
  bool finished_ = false;
};

/// The image and, with alpha, its soft mask, both owned by the document.
void DrawImage(PdfMemDocument& pdf, Painting& painting, const PageImage& image) {
  const std::size_t count = std::size_t{image.pixelWidth} * image.pixelHeight;
  const std::size_t channels = image.alpha ? 4 : 3;
  if (count == 0 || image.pixels.size() / channels < count)
    PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDataType, "The image has fewer pixels than its size");
  std::vector<std::uint8_t> rgb(count * 3), alpha;
  if (image.alpha) alpha.resize(count);
  for (std::size_t p = 0; p < count; ++p) {
    const std::uint8_t* source = &image.pixels[p * channels];
    std::copy(source, source + 3, &rgb[p * 3]);
    if (image.alpha) alpha[p] = source[3];
  }
  std::vector<std::uint8_t> jpeg;
  if (image.encoding != ImageEncoding::Lossless)
    jpeg = EncodeJpeg(image.pixelWidth, image.pixelHeight, rgb, image.quality);

  const TVecFilters flate{ePdfFilter_FlateDecode};
  PdfImage picture(&pdf, "Im");
  picture.SetImageColorSpace(ePdfColorSpace_DeviceRGB);
  if (!jpeg.empty()) {
    picture.GetObject()->GetDictionary().AddKey(PdfName::KeyFilter, PdfName("DCTDecode"));
    PdfMemoryInputStream input(reinterpret_cast<const char*>(jpeg.data()),
                               static_cast<pdf_long>(jpeg.size()));
    picture.SetImageDataRaw(image.pixelWidth, image.pixelHeight, 8, &input);
  } else {
    PdfMemoryInputStream input(reinterpret_cast<const char*>(rgb.data()), static_cast<pdf_long>(rgb.size()));
    picture.SetImageData(image.pixelWidth, image.pixelHeight, 8, &input, flate);
  }
  if (image.alpha) {
    PdfImage mask(&pdf, "Mask");
    mask.SetImageColorSpace(ePdfColorSpace_DeviceGray);
    PdfMemoryInputStream input(reinterpret_cast<const char*>(alpha.data()),
                               static_cast<pdf_long>(alpha.size()));
    mask.SetImageData(image.pixelWidth, image.pixelHeight, 8, &input, flate);
    picture.SetImageSoftmask(&mask);
  }
  painting->DrawImage(image.x, image.y, &picture, image.width / image.pixelWidth,
                      image.height / image.pixelHeight);
}

void DrawImages(PdfMemDocument& pdf, PdfPage& page, const std::vector<PageImage>& images) {
  if (images.empty()) return;
  Painting painting(&page);
  for (const PageImage& image : images) DrawImage(pdf, painting, image);
  painting.Finish();
}

PdfObject* ViewObject(PdfMemDocument& pdf, const PageView& view) {
  PdfObject* object = pdf.GetObjects().CreateObject("3DView");
  PdfDictionary& d = object->GetDictionary();
  d.AddKey("XN", Text(view.name));  // the name shown in the reader's list of views
  d.AddKey("IN", Text(view.name));  // the name a script finds the view by
  d.AddKey("MS", PdfName("M"));     // the camera is given by the matrix C2W
  PdfArray matrix;
  for (double v : view.cameraToWorld) matrix.push_back(Real(v));
  d.AddKey("C2W", matrix);
  d.AddKey("CO", Real(view.orbit));

  PdfDictionary projection;
  projection.AddKey(PdfName::KeySubtype, PdfName("P"));  // perspective
  projection.AddKey("FOV", Real(view.fieldOfView));
  projection.AddKey("PS", PdfName("Min"));  // the field of view spans the annotation's shorter side
  projection.AddKey("CS", PdfName("ANF"));  // clipping follows the model
  d.AddKey("P", projection);

  PdfDictionary background;
  background.AddKey(PdfName::KeyType, PdfName("3DBG"));
  background.AddKey(PdfName::KeySubtype, PdfName("SC"));
  background.AddKey("CS", PdfName("DeviceRGB"));
  const auto& [r, g, b] = view.background;
  background.AddKey("C", Reals({r, g, b}));
  d.AddKey("BG", background);

  PdfDictionary lighting;  // the stream's own lights
  lighting.AddKey(PdfName::KeyType, PdfName("3DLightingScheme"));
  lighting.AddKey(PdfName::KeySubtype, PdfName("Artwork"));
  d.AddKey("LS", lighting);
  PdfDictionary rendering;
  rendering.AddKey(PdfName::KeyType, PdfName("3DRenderMode"));
  rendering.AddKey(PdfName::KeySubtype, PdfName("Solid"));
  d.AddKey("RM", rendering);
  return object;
}

/// The 3D stream with its view and script. The unpacked stream is released once compressed.
PdfObject* ArtworkObject(PdfMemDocument& pdf, PageDocument& document, PdfObject* view) {
  PdfObject* script = pdf.GetObjects().CreateObject();
  SetFlateStream(*script, document.script);

  PdfObject* artwork = pdf.GetObjects().CreateObject("3D");
  PdfDictionary& d = artwork->GetDictionary();
  d.AddKey(PdfName::KeySubtype, PdfName("U3D"));
  PdfArray views;
  views.push_back(view->Reference());
  d.AddKey("VA", views);
  d.AddKey("DV", PdfObject(static_cast<pdf_int64>(document.defaultView)));
  d.AddKey("OnInstantiate", script->Reference());
  SetFlateStream(*artwork, document.stream.data(), document.stream.size());
  std::vector<std::uint8_t>().swap(document.stream);
  return artwork;
}

/// What a reader shows while the annotation is not active: the background colour over the rectangle.
void SetAppearance(PdfMemDocument& pdf, PdfAnnotation& annotation, double width, double height,
                   const PageView& view) {
  PdfXObject form(PdfRect(0, 0, width, height), &pdf, "Ap");
  Painting painting(&form);
  painting->SetColor(Channel(view.background[0]), Channel(view.background[1]), Channel(view.background[2]));
  painting->Rectangle(0, 0, width, height);
  painting->Fill();
  painting.Finish();
  annotation.SetAppearanceStream(&form);
}

void AddAnnotation(PdfMemDocument& pdf, PdfPage& page, PageDocument& document) {
  const auto& [left, bottom, right, top] = document.annotation;
  const double width = right - left, height = top - bottom;
  PdfAnnotation* annotation = page.CreateAnnotation(ePdfAnnotation_3D, PdfRect(left, bottom, width, height));
  annotation->SetFlags(ePdfAnnotationFlags_Print);
  annotation->SetBorderStyle(0, 0, 0);
  annotation->SetContents(PdfString("3D model"));

  PdfObject* view = ViewObject(pdf, document.view);
  PdfObject* artwork = ArtworkObject(pdf, document, view);
  PdfDictionary& d = annotation->GetObject()->GetDictionary();
  d.AddKey("3DD", artwork->Reference());
  d.AddKey("3DV", view->Reference());
  d.AddKey("3DI", PdfObject(true));  // interactive
  PdfDictionary activation;
  activation.AddKey("A", PdfName("PV"));  // active as soon as the page is visible
  activation.AddKey("TB", PdfObject(true));
  activation.AddKey("NP", PdfObject(false));
  d.AddKey("3DA", activation);
  SetAppearance(pdf, *annotation, width, height, document.view);
}

std::vector<std::uint8_t> Write(PdfMemDocument& pdf) {
  PdfRefCountedBuffer buffer;
  PdfOutputDevice device(&buffer);
  pdf.Write(&device);
  const char* bytes = buffer.GetBuffer();
  return std::vector<std::uint8_t>(bytes, bytes + device.GetLength());
}

}  // namespace

std::vector<std::uint8_t> WritePageDocument(PageDocument document, std::string& error) {
  const auto& [left, bottom, right, top] = document.annotation;
  for (double v : {document.width, document.height, left, bottom, right, top}) {
    if (!std::isfinite(v)) {
      error = "The page or the annotation has no finite place";
      return {};
    }
  }
  try {
    PdfMemDocument pdf;
    pdf.SetPdfVersion(ePdfVersion_1_7);  // 3D annotations need at least 1.6
    pdf.GetInfo()->SetProducer(Text(document.producer));
    PdfPage* page = pdf.CreatePage(PdfRect(0, 0, document.width, document.height));
    DrawImages(pdf, *page, document.images);
    AddAnnotation(pdf, *page, document);
    std::vector<std::uint8_t> file = Write(pdf);
    if (file.empty()) error = "The document came out empty";
    return file;
  } catch (const PdfError& e) {
    error = std::string("PDF: ") + PdfError::ErrorName(e.GetError());
    if (!e.GetCallstack().empty() && !e.GetCallstack().front().GetInformation().empty())
      error += ": " + e.GetCallstack().front().GetInformation();
  } catch (const std::bad_alloc&) {
    error = "Not enough memory for the document";
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "The document could not be built";
  }
  return {};
}

}  // namespace pdf3d
