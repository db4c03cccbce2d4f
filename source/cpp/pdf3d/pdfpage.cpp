#include "pdf3d/pdfpage.h"

#include <podofo/podofo.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "pdf3d/bytefile.h"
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

void SetFlateStream(PdfObject& object, const std::string& text) {
  const TVecFilters flate{ePdfFilter_FlateDecode};
  object.GetStream()->Set(text.data(), static_cast<pdf_long>(text.size()), flate);
}

/// Packs the bytes handed to it with Flate into a stream that is being appended to, piece by piece.
class FlateAppender {
 public:
  FlateAppender(PdfStream& stream, int level) : stream_(stream), out_(std::size_t{1} << 18) {
    if (deflateInit(&z_, level) != Z_OK)
      PODOFO_RAISE_ERROR_INFO(ePdfError_Flate, "The stream cannot be packed");
  }
  ~FlateAppender() { deflateEnd(&z_); }
  FlateAppender(const FlateAppender&) = delete;
  FlateAppender& operator=(const FlateAppender&) = delete;

  void Write(const std::uint8_t* data, std::size_t size) {
    // zlib takes at most 4 GiB at a time.
    while (size > 0) {
      const auto piece = static_cast<uInt>(std::min<std::size_t>(size, std::size_t{1} << 30));
      z_.next_in = const_cast<Bytef*>(data);
      z_.avail_in = piece;
      Pack(Z_NO_FLUSH);
      data += piece;
      size -= piece;
    }
  }
  void Finish() { Pack(Z_FINISH); }

 private:
  void Pack(int flush) {
    int result = Z_OK;
    do {
      z_.next_out = out_.data();
      z_.avail_out = static_cast<uInt>(out_.size());
      result = deflate(&z_, flush);
      if (result == Z_STREAM_ERROR)
        PODOFO_RAISE_ERROR_INFO(ePdfError_Flate, "The stream could not be packed");
      stream_.Append(reinterpret_cast<const char*>(out_.data()), out_.size() - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  PdfStream& stream_;
  z_stream z_{};
  std::vector<std::uint8_t> out_;
};

/// The 3D stream, packed with Flate as it is made.
void SetArtworkStream(PdfObject& object, const PageDocument& document) {
  const bool made = static_cast<bool>(document.writeStream);
  const std::uint64_t size = made ? document.streamSize : document.stream.size();
  object.GetDictionary().AddKey(PdfName::KeyFilter, PdfName("FlateDecode"));
  PdfStream& stream = *object.GetStream();
  stream.BeginAppend(TVecFilters(), true, false);  // packed here: the filter key stays
  FlateAppender packer(stream, size < kFastFlateFrom ? Z_DEFAULT_COMPRESSION : Z_BEST_SPEED);
  bool whole = true;
  if (made) {
    whole = document.writeStream(
        [&packer](const std::uint8_t* data, std::size_t length) { packer.Write(data, length); });
  } else {
    packer.Write(document.stream.data(), document.stream.size());
  }
  // The stream is ended before a failure is raised: PoDoFo loses memory on one left open.
  packer.Finish();
  stream.EndAppend();
  if (!whole) PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidHandle, "The 3D stream could not be read back");
}

/// Writes the file, and notices when the disk refuses a byte, which PoDoFo's own devices do not.
class FileDevice : public PdfOutputDevice {
 public:
  explicit FileDevice(const std::string& path) { file_.Create(path, ByteFile::Creation::Replace); }

  bool IsOpen() const { return file_.IsOpen(); }
  /// Closes the file; false when any byte could not be written.
  bool Close() { return file_.Close(); }

  void Write(const char* data, size_t size) override {
    file_.Write(data, size);
    position_ += size;
    length_ = std::max(length_, position_);
  }
  void Print(const char* format, ...) override {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    const int bytes = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    PrintV(format, bytes, args);
    va_end(args);
  }
  void PrintV(const char* format, long bytes, va_list args) override {
    if (bytes < 0) PODOFO_RAISE_ERROR(ePdfError_InvalidDataType);
    std::vector<char> text(static_cast<std::size_t>(bytes) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    Write(text.data(), static_cast<std::size_t>(bytes));
  }
  size_t Read(char* /*buffer*/, size_t /*size*/) override { return 0; }
  void Seek(size_t offset) override {
    file_.Seek(offset);
    position_ = offset;
  }
  size_t Tell() const override { return position_; }
  size_t GetLength() const override { return length_; }
  void Flush() override { file_.Flush(); }

 private:
  ByteFile file_;
  std::size_t position_ = 0;
  std::size_t length_ = 0;
};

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
void DrawImage(PdfDocument& pdf, Painting& painting, const PageImage& image) {
  const std::size_t count = std::size_t{image.pixelWidth} * image.pixelHeight;
  const std::size_t channels = image.alpha ? 4 : 3;
  if (count == 0 || image.Size() / channels < count)
    PODOFO_RAISE_ERROR_INFO(ePdfError_InvalidDataType, "The image has fewer pixels than its size");
  // Pixels without alpha go out as they are; with alpha they are parted into colour and mask.
  std::vector<std::uint8_t> parted, alpha;
  if (image.alpha) {
    parted.resize(count * 3);
    alpha.resize(count);
    for (std::size_t p = 0; p < count; ++p) {
      const std::uint8_t* source = image.Data() + p * channels;
      std::copy(source, source + 3, &parted[p * 3]);
      alpha[p] = source[3];
    }
  }
  const std::uint8_t* rgb = image.alpha ? parted.data() : image.Data();
  std::vector<std::uint8_t> jpeg;
  if (image.encoding != ImageEncoding::Lossless)
    jpeg = EncodeJpeg(image.pixelWidth, image.pixelHeight, std::vector<std::uint8_t>(rgb, rgb + count * 3),
                      image.quality);

  // Objects go to the file as they are made: the picture's dictionary, its mask included, comes before its
  // pixels.
  const TVecFilters flate{ePdfFilter_FlateDecode};
  PdfImage picture(&pdf, "Im");
  picture.SetImageColorSpace(ePdfColorSpace_DeviceRGB);
  if (image.alpha) {
    PdfImage mask(&pdf, "Mask");
    mask.SetImageColorSpace(ePdfColorSpace_DeviceGray);
    PdfMemoryInputStream input(reinterpret_cast<const char*>(alpha.data()),
                               static_cast<pdf_long>(alpha.size()));
    mask.SetImageData(image.pixelWidth, image.pixelHeight, 8, &input, flate);
    picture.SetImageSoftmask(&mask);
  }
  if (!jpeg.empty()) {
    picture.GetObject()->GetDictionary().AddKey(PdfName::KeyFilter, PdfName("DCTDecode"));
    PdfMemoryInputStream input(reinterpret_cast<const char*>(jpeg.data()),
                               static_cast<pdf_long>(jpeg.size()));
    picture.SetImageDataRaw(image.pixelWidth, image.pixelHeight, 8, &input);
  } else {
    PdfMemoryInputStream input(reinterpret_cast<const char*>(rgb), static_cast<pdf_long>(count * 3));
    picture.SetImageData(image.pixelWidth, image.pixelHeight, 8, &input, flate);
  }
  painting->DrawImage(image.x, image.y, &picture, image.width / image.pixelWidth,
                      image.height / image.pixelHeight);
}

void DrawImages(PdfDocument& pdf, PdfPage& page, const std::vector<PageImage>& images) {
  if (images.empty()) return;
  Painting painting(&page);
  for (const PageImage& image : images) DrawImage(pdf, painting, image);
  painting.Finish();
}

PdfObject* ViewObject(PdfDocument& pdf, const PageView& view) {
  PdfObject* object = pdf.GetObjects()->CreateObject("3DView");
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

/// The 3D stream with its view and script.
PdfObject* ArtworkObject(PdfDocument& pdf, const PageDocument& document, PdfObject* view) {
  PdfObject* script = pdf.GetObjects()->CreateObject();
  SetFlateStream(*script, document.script);

  PdfObject* artwork = pdf.GetObjects()->CreateObject("3D");
  PdfDictionary& d = artwork->GetDictionary();
  d.AddKey(PdfName::KeySubtype, PdfName("U3D"));
  PdfArray views;
  views.push_back(view->Reference());
  d.AddKey("VA", views);
  d.AddKey("DV", PdfObject(static_cast<pdf_int64>(document.defaultView)));
  d.AddKey("OnInstantiate", script->Reference());
  SetArtworkStream(*artwork, document);
  return artwork;
}

/// What a reader shows while the annotation is not active: the background colour over the rectangle.
void SetAppearance(PdfDocument& pdf, PdfAnnotation& annotation, double width, double height,
                   const PageView& view) {
  PdfXObject form(PdfRect(0, 0, width, height), &pdf, "Ap");
  Painting painting(&form);
  painting->SetColor(Channel(view.background[0]), Channel(view.background[1]), Channel(view.background[2]));
  painting->Rectangle(0, 0, width, height);
  painting->Fill();
  painting.Finish();
  annotation.SetAppearanceStream(&form);
}

void AddAnnotation(PdfDocument& pdf, PdfPage& page, const PageDocument& document) {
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

}  // namespace

namespace {

bool WithinPdfNumbers(double value) { return std::abs(value) <= kLargestPdfNumber; }

/// Why the figures of the document cannot be written, or empty when they can.
std::string FiguresFault(const PageDocument& document) {
  const auto& [left, bottom, right, top] = document.annotation;
  std::vector<double> placed = {document.width, document.height, left, bottom, right, top};
  for (const PageImage& image : document.images) {
    placed.insert(placed.end(), {image.x, image.y, image.width, image.height});
    if (image.pixelWidth > 0 && image.pixelHeight > 0)
      placed.insert(placed.end(), {image.width / image.pixelWidth, image.height / image.pixelHeight});
  }
  for (double v : placed) {
    if (!std::isfinite(v)) return "The page, the annotation or an image has no finite place";
    if (!WithinPdfNumbers(v))
      return "A figure of the page, the annotation or an image is beyond a PDF number";
  }
  // Not-finite view figures are written as 0; finite ones must fit, or the view is lost.
  std::vector<double> view(document.view.cameraToWorld.begin(), document.view.cameraToWorld.end());
  view.insert(view.end(), {document.view.orbit, document.view.fieldOfView});
  for (double v : view) {
    if (std::isfinite(v) && !WithinPdfNumbers(v))
      return "The scene is too large for the figures of its view: a part lies too far from the rest";
  }
  return {};
}

}  // namespace

bool WritePageDocument(const PageDocument& document, const std::string& path, std::string& error) {
  error = FiguresFault(document);
  if (!error.empty()) return false;
  FileDevice device(path);
  if (!device.IsOpen()) {
    error = std::string("The file could not be created: ") + std::strerror(errno);
    return false;
  }
  try {
    PdfStreamedDocument pdf(&device, ePdfVersion_1_7);  // 3D annotations need at least 1.6
    pdf.GetInfo()->SetProducer(Text(document.producer));
    PdfPage* page = pdf.CreatePage(PdfRect(0, 0, document.width, document.height));
    DrawImages(pdf, *page, document.images);
    AddAnnotation(pdf, *page, document);
    pdf.Close();
    if (device.Close()) return true;
    error = "The file could not be written whole";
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
  return false;
}

}  // namespace pdf3d
