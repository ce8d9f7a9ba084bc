#include "Picture.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QThread>
#include <poppler-qt6.h>

#include "JPEGStream.h"
#include "PixelRow.h"
#include "ReducedPicture.h"
#include "RowDecoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// A side that is mathematically a whole number can come out a hair below it in floating point
// (563 * (380 / 563.0) = 379.99999999999994) and would lose a pixel to the truncation. Real
// fractions of a side are at least 1 / (source side) away from a whole number, far above this.
constexpr double WholeNumberTolerance = 1e-9;

int FittedSide(double length, double factor)
{
    return std::max(1, int(std::floor(length * factor + WholeNumberTolerance)));
}

// PDF files may start with a little garbage; readers accept the header in the first 1024 bytes.
bool LooksLikePDF(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(1024).contains("%PDF-");
}

// Whether the file at path starts as a TIFF, PNG or BMP file does. Those formats are read in rows
// only: a file of theirs that its row reader declines gets no preview, so that no other decoder,
// whose memory is not counted, reads it whatever its header claims.
bool HasRowFormatSignature(const QString& path)
{
    QFile file(path);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(8) : QByteArray();
    return StartsAsTIFF(head) || head.startsWith("\x89PNG\r\n\x1a\n") || head.startsWith("BM");
}

// Bytes of an image of size in format (an unknown format counts as 32 bits per pixel).
qint64 ImageBytes(const QSize& size, QImage::Format format)
{
    const qint64 depth = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    return (qint64(size.width()) * depth + 31) / 32 * 4 * size.height();
}

// Brings a picture decoded at about its target's size (a JPEG decoded at a reduced scale, a PDF
// page rendered at the preview's resolution) to exactly target: smooth scaling when the decoder
// did not hit the size, then 32 bits per pixel with any transparency laid on white.
std::optional<QImage> Finish(const QImage& decoded, const QSize& target)
{
    QImage image = decoded.size() == target
        ? decoded
        : decoded.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull())
        return std::nullopt;
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage canvas(target, QImage::Format_RGB32);
    if (canvas.isNull())
        return std::nullopt;
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    painter.end();
    return canvas;
}

// A picture decoded whole is converted in bands of this many rows on its way into the reduced
// picture, so that the conversion never copies the whole page.
constexpr int FoldBandRows = 64;

// What folding a picture of width decoded whole takes besides the picture: one band converted
// to 32 bits a pixel, twice (the band and its conversion), and the row laid on white.
qint64 FoldBandBytes(int width)
{
    return 2 * qint64(width) * 4 * FoldBandRows + qint64(width) * 3;
}

// A picture decoded whole, folded into target: every pixel kind is brought to opaque 8-bit grey
// or RGB band by band, transparency laid on white pixel by pixel, then averaged down.
QImage FoldWhole(const QImage& image, const QSize& target)
{
    ReducedPicture reduced(image.size(), target);
    const bool alpha = image.hasAlphaChannel();
    const bool grey = !alpha && image.isGrayscale();
    const QImage::Format format = alpha ? QImage::Format_RGBA8888 : grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888;
    std::vector<uchar> opaque(alpha ? size_t(image.width()) * 3 : 0);
    for (int top = 0; top < image.height(); top += FoldBandRows) {
        const int rows = std::min(FoldBandRows, image.height() - top);
        const QImage band = image.copy(0, top, image.width(), rows).convertToFormat(format);
        if (band.isNull())
            return {};
        for (int row = 0; row < rows; ++row) {
            const uchar* line = band.constScanLine(row);
            if (grey) {
                reduced.AddGrey(top + row, line, image.width());
            } else if (alpha) {
                LayOnWhite(line, image.width(), 3, opaque.data());
                reduced.AddRGB(top + row, opaque.data(), image.width());
            } else {
                reduced.AddRGB(top + row, line, image.width());
            }
        }
    }
    return reduced.Image();
}

// The pixels of image (32 bits a pixel) in a picture of their own: a decoder's picture carries
// what its file said of colour profile, texts and resolution, and none of that may reach a
// preview, whatever the format.
QImage PixelsOnly(const QImage& image)
{
    const QImage source = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    QImage pixels(source.size(), QImage::Format_RGB32);
    if (pixels.isNull())
        return pixels;
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(pixels.scanLine(y), source.constScanLine(y), size_t(source.width()) * 4);
    return pixels;
}

// Whether the orientation tag (TIFF, EXIF) turns the picture a quarter, swapping its sides.
bool TurnsAQuarter(int orientation)
{
    return orientation >= 5 && orientation <= 8;
}

// The orientation tag (1 to 8) that Qt's transformation flags stand for.
int OrientationOf(QImageIOHandler::Transformations transformation)
{
    static constexpr int Tags[8] = {1, 2, 4, 3, 6, 7, 5, 8};  // indexed by mirror | flip << 1 | rotate << 2
    return Tags[int(transformation) & 7];
}

// Qt's JPEG decoder has libjpeg keep every comment (COM), Exif (APP1) and colour profile (APP2)
// segment of the header, then copies them: comments into texts of 16-bit characters, several
// times over, Exif and profile into arrays. This many bytes for each byte of those segments.
constexpr qint64 JPEGSavedSegmentFactor = 6;

// What a JPEG file's decoder holds besides the decoded picture and its rows.
struct JPEGHeaderBytes
{
    qint64 header = 0;        // the segments that reading the header keeps, and their copies
    qint64 coefficients = 0;  // the coefficients of a picture that comes in several scans
};

JPEGHeaderBytes ReadJPEGHeaderBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const JPEGStreamBytes bytes = ReadJPEGStreamBytes(file, file.size());
    return {JPEGSavedSegmentFactor * bytes.saved, bytes.coefficients};
}

// The flags of an extended WebP file (0x10 alpha, 0x02 animation) and its canvas; none for a
// simple one.
struct WebPHeader
{
    int flags = 0;
    QSize canvas;
};

WebPHeader ReadWebPHeader(const QString& path)
{
    QFile file(path);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(30) : QByteArray();
    if (head.size() < 30 || !head.startsWith("RIFF") || head.mid(8, 8) != "WEBPVP8X")
        return {};
    const auto side = [&](int at) { return (int(uchar(head[at])) | int(uchar(head[at + 1])) << 8 | int(uchar(head[at + 2])) << 16) + 1; };
    return {uchar(head[20]), QSize(side(24), side(27))};
}

// What Qt's WebP decoder and libwebp hold while a WebP file is decoded, besides the picture they
// fill (4 bytes a pixel of the canvas) and what the header reading holds already (an animation's
// file and canvas): the whole file, read into memory first; libwebp's own pixels of a lossless
// picture or of an alpha plane (4 bytes a pixel at most); an alpha plane (1 byte a pixel).
qint64 WebPDecoderBytes(const QString& path, const QSize& canvas)
{
    const int flags = ReadWebPHeader(path).flags;
    const qint64 pixels = qint64(canvas.width()) * canvas.height();
    return (flags & 0x02 ? 0 : QFileInfo(path).size()) + 4 * pixels + (flags & 0x10 ? pixels : 0);
}

// Whether the first frame of a GIF file has what it covers restored after it (disposal 3): Qt's
// decoder then keeps a copy of that part of the screen, at 4 bytes a pixel, besides the screen.
bool GIFFirstFrameRestores(const QString& path)
{
    QFile file(path);
    const QByteArray screen = file.open(QIODevice::ReadOnly) ? file.read(13) : QByteArray();
    if (screen.size() < 13)
        return false;
    const int packed = uchar(screen[10]);
    if (packed & 0x80 && !file.seek(13 + 3 * (2 << (packed & 7))))
        return false;
    // Extensions up to the first image; the last graphic control extension is the frame's.
    int disposal = 0;
    char introducer = 0;
    char label = 0;
    while (file.getChar(&introducer) && introducer == '!' && file.getChar(&label)) {
        bool first = true;
        for (char size = 0; file.getChar(&size) && size != 0; first = false) {
            const QByteArray block = file.read(uchar(size));
            if (first && uchar(label) == 0xF9 && !block.isEmpty())
                disposal = uchar(block[0]) >> 2 & 7;
        }
    }
    return introducer == ',' && disposal == 3;
}

// What the decoders' header reading holds (Qt's probe of size, format and orientation), from the
// file's own header, besides a JPEG's saved segments (JPEGHeaderBytes): an animated WebP file
// read whole with its canvas, a GIF's list of frame sizes (8 bytes for a frame of 12 bytes or
// more, in a list that may have grown to twice that).
qint64 HeaderProbeBytes(const QString& path)
{
    QFile file(path);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(4) : QByteArray();
    if (head.startsWith("GIF8"))
        return 2 * file.size();
    const WebPHeader webp = ReadWebPHeader(path);
    if (webp.flags & 0x02)
        return file.size() + 4 * qint64(webp.canvas.width()) * webp.canvas.height();
    return 0;
}

std::atomic<qint64> CeilingSet{0};

// Qt's decoders refuse to allocate a picture over Qt's limit, counting 32 bits a pixel whatever
// the format. What a picture decoded whole takes is counted here, at its own format's depth, before
// it is decoded; Qt's limit only stops a decoder that allocates more than its header said, so it
// allows the pixels of the largest picture at 8 bits each.
void ApplyAllocationLimit()
{
    QImageReader::setAllocationLimit(int(std::max<qint64>(1, 4 * LargestPictureBytes() / (1024 * 1024))));
}

void EnsureAllocationLimit()
{
    static std::once_flag once;
    std::call_once(once, ApplyAllocationLimit);
}

// The JPEG decoder shrinks by 1/2, 1/4 or 1/8 while decoding, to the nearest size at or above
// the one asked for; this is the size it decodes at.
QSize ScaledDecodeSize(const QSize& source, const QSize& target)
{
    const int ratio = std::min(source.width() / target.width(), source.height() / target.height());
    const int denominator = ratio >= 8 ? 8 : ratio >= 4 ? 4 : ratio >= 2 ? 2 : 1;
    return {(source.width() + denominator - 1) / denominator, (source.height() + denominator - 1) / denominator};
}

// The logical screen of a GIF file, which its decoder paints every frame on: Qt reports the size
// of the first frame, which may be far smaller.
QSize GIFScreenSize(const QString& path)
{
    QFile file(path);
    const QByteArray head = file.open(QIODevice::ReadOnly) ? file.read(10) : QByteArray();
    if (head.size() < 10)
        return {};
    const auto word = [&](int at) { return int(uchar(head[at])) | int(uchar(head[at + 1])) << 8; };
    return {word(6), word(8)};
}

// What libjpeg and Qt's JPEG decoder hold while a picture of width is decoded a few rows at a
// time: the rows of one band of blocks at full width (up to 16 rows of 4 bytes a pixel, for colour
// sampled at half height), and the decoder's tables.
qint64 JPEGRowBytes(int width)
{
    return 16LL * width * 4 * 2 + 2 * 1024 * 1024;
}

// A broken PDF is simply no picture; Poppler's own complaints would only clutter the output.
void QuietPoppler()
{
    static const bool quiet = [] {
        Poppler::setDebugErrorFunction([](const QString&, const QVariant&) {}, QVariant());
        return true;
    }();
    (void)quiet;
}

// Poppler reads a file in small pieces, one system call each; a PDF of ordinary size is read
// whole into memory first, which renders the same page for less.
constexpr qint64 PDFReadWholeLimit = 32 * 1024 * 1024;

std::unique_ptr<Poppler::Document> LoadPDF(const QString& path)
{
    QFile file(path);
    if (file.size() > PDFReadWholeLimit || !file.open(QIODevice::ReadOnly))
        return Poppler::Document::load(path);
    return Poppler::Document::loadFromData(file.readAll());
}

std::optional<QImage> RenderPDF(const QString& path, const QSize& box)
{
    QuietPoppler();
    const std::unique_ptr<Poppler::Document> document = LoadPDF(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return std::nullopt;
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return std::nullopt;
    const QSizeF source = page->pageSizeF();
    if (!(source.width() > 0 && source.height() > 0))
        return std::nullopt;
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    // Rendered straight at the preview's resolution: one point of the page becomes factor pixels.
    const double dpi = 72.0 * FitFactor(source, box);
    const QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull())
        return std::nullopt;
    return Finish(image, FittedSize(source, box));
}

} // namespace

double FitFactor(const QSizeF& source, const QSize& box)
{
    return std::min({box.width() / source.width(), box.height() / source.height(), 1.0});
}

QSize FittedSize(const QSizeF& source, const QSize& box)
{
    if (!(source.width() > 0 && source.height() > 0))
        return {};
    const double factor = FitFactor(source, box);
    return {FittedSide(source.width(), factor), FittedSide(source.height(), factor)};
}

qint64 PictureMemoryCeiling()
{
    if (const qint64 set = CeilingSet.load())
        return set;
    constexpr qint64 MiB = 1024 * 1024;
    return 512 * MiB + 128 * MiB * std::clamp(QThread::idealThreadCount(), 1, 8);
}

void SetPictureMemoryCeiling(qint64 bytes)
{
    CeilingSet = std::max<qint64>(bytes, 0);
    ApplyAllocationLimit();
}

qint64 LookAheadPictureBytes()
{
    return PictureMemoryCeiling() / 4;
}

qint64 LargestPicturePixels()
{
    return 1LL << 30;
}

qint64 LargestPictureBytes()
{
    constexpr qint64 Cap = 768LL * 1024 * 1024;
    return std::min(PictureMemoryCeiling() / 8 * 7, Cap);
}

PictureFitter::PictureFitter(const QString& path, const QSize& box) : mPath(path), mBox(box)
{
    // Only regular files: a FIFO or a device would block the decoder or never end.
    if (path.isEmpty() || !QFileInfo(path).isFile() || box.isEmpty())
        return;
    try {
        Inspect(path);
    } catch (const std::bad_alloc&) {
        mDecodeBytes = 0;
    }
}

PictureFitter::~PictureFitter() = default;

void PictureFitter::Inspect(const QString& path)
{
    EnsureAllocationLimit();

    if (LooksLikePDF(path)) {
        // The page is rendered straight at the preview's size; its pictures are streamed.
        mPDF = true;
        mDecodeBytes = 4 * ImageBytes(mBox, QImage::Format_RGB32) + std::min(QFileInfo(path).size(), PDFReadWholeLimit);
        return;
    }
    for (const auto open : {OpenTIFFRows, OpenPNGRows, OpenBMPRows}) {
        if ((mRows = open(path))) {
            InspectRows();
            return;
        }
    }
    if (!HasRowFormatSignature(path))
        InspectWhole(path);
}

// The box is fitted by the picture as it stands once turned; the pixels arrive as stored.
void PictureFitter::SetSource(const QSize& stored, int orientation)
{
    mOrientation = orientation;
    const bool turned = TurnsAQuarter(orientation);
    mTarget = FittedSize(turned ? stored.transposed() : stored, mBox);
    mStoredTarget = turned ? mTarget.transposed() : mTarget;
}

void PictureFitter::InspectRows()
{
    const QSize size = mRows->Size();
    if (!(size.width() > 0 && size.height() > 0) || qint64(size.width()) * size.height() > LargestPicturePixels())
        return;
    SetSource(size, mRows->Orientation());
    // Rows take little, but a decoder may hold a large piece whole (a TIFF's single compressed strip).
    const qint64 bytes = mRows->WorkingBytes() + ReducedPicture::Bytes(mTarget) + 4 * ImageBytes(mTarget, QImage::Format_RGB32);
    mDecodeBytes = bytes <= LargestPictureBytes() ? bytes : 0;
}

void PictureFitter::InspectWhole(const QString& path)
{
    // The header reading below allocates before anything is counted: a file whose header alone
    // would take more than a picture may is not read at all.
    const JPEGHeaderBytes jpeg = ReadJPEGHeaderBytes(path);  // nothing for other formats
    const qint64 probe = jpeg.header + HeaderProbeBytes(path);
    if (probe > LargestPictureBytes())
        return;
    // The reader is only probed here and let go, so that what its header reading holds is not
    // kept while the page waits for its turn to be decoded; Decode opens the file again.
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    // Turning is done on the reduced picture; the JPEG decoder turns its own reduced picture.
    const QByteArray decoder = reader.format();
    // Icon files hold pictures of other formats, PNG among them, that their decoder hands to
    // Qt's own readers whole, whatever those pictures declare: no count of theirs holds.
    if (decoder == "ico" || decoder == "cur" || decoder == "icns")
        return;
    mAutoTransform = decoder == "jpeg";
    reader.setAutoTransform(mAutoTransform);
    const QSize source = decoder == "gif" ? GIFScreenSize(path).expandedTo(reader.size()) : reader.size();
    if (!(source.width() > 0 && source.height() > 0) || qint64(source.width()) * source.height() > LargestPicturePixels())
        return;
    SetSource(source, OrientationOf(reader.transformation()));
    const QImage::Format format = reader.imageFormat();
    const qint64 finished = 4 * ImageBytes(mTarget, QImage::Format_RGB32);
    qint64 bytes = 0;
    if (decoder == "jpeg" && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // The JPEG decoder decodes at 1/2, 1/4 or 1/8 of the size itself, turns what it decoded
        // and smooth-scales it to the size asked for.
        mScaledDecode = true;
        const QSize decoded = ScaledDecodeSize(source, mStoredTarget);
        bytes = 2 * ImageBytes(decoded, QImage::Format_RGB32) + probe + jpeg.coefficients + JPEGRowBytes(source.width());
    } else {
        // Only the PNM decoder decodes into the format it reports; the others (GIF's palette
        // pictures too) decode into 32 bits a pixel.
        const bool ownFormat = decoder == "pbm" || decoder == "pgm" || decoder == "ppm";
        bytes = ImageBytes(source, ownFormat ? format : QImage::Format_RGB32) + FoldBandBytes(source.width())
            + ReducedPicture::Bytes(mStoredTarget) + probe;
        if (decoder == "webp")
            bytes += WebPDecoderBytes(path, source);
        if (decoder == "gif" && GIFFirstFrameRestores(path))
            bytes += ImageBytes(source, QImage::Format_RGB32);
        mWhole = true;
    }
    bytes += finished;
    mDecodeBytes = bytes <= LargestPictureBytes() ? bytes : 0;
}

std::optional<QImage> PictureFitter::Fit()
{
    if (mDecodeBytes == 0)
        return std::nullopt;
    try {
        const std::optional<QImage> image = Decode();
        const QImage pixels = image ? PixelsOnly(*image) : QImage();
        if (pixels.isNull())
            return std::nullopt;
        return pixels;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<QImage> PictureFitter::Decode()
{
    if (mPDF)
        return RenderPDF(mPath, mBox);
    if (mRows) {
        ReducedPicture reduced(mRows->Size(), mStoredTarget);
        if (!mRows->Fold(reduced))
            return std::nullopt;
        return Oriented(reduced.Image(), mOrientation);
    }
    // A fresh picture for every page: nothing of another page can show through what a
    // decoder leaves unwritten.
    QImageReader reader(mPath);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(mAutoTransform);
    if (mScaledDecode)
        reader.setScaledSize(mStoredTarget);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    if (!mWhole)
        return Finish(image, mTarget);
    // Sized from what was decoded, in case it differs from what the header said.
    const QSize box = TurnsAQuarter(mOrientation) ? mBox.transposed() : mBox;
    const QImage reduced = FoldWhole(image, FittedSize(image.size(), box));
    if (reduced.isNull())
        return std::nullopt;
    return Oriented(reduced, mOrientation);
}

std::optional<QImage> OpenPictureFitted(const QString& path, const QSize& box)
{
    return PictureFitter(path, box).Fit();
}

QByteArray JPEGData(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}
