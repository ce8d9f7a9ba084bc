#include "RowDecoder.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstdarg>
#include <limits>
#include <vector>

#include <tiffio.h>

#include "JPEGStream.h"
#include "PixelRow.h"

namespace {

int Quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;  // handled: nothing reaches libtiff's global handlers
}

struct TIFFCloser
{
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TIFFHandle = std::unique_ptr<TIFF, TIFFCloser>;

bool HasTIFFSignature(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && StartsAsTIFF(file.read(4));
}

// Not memory-mapped: mapped pages of the file would count as the process's memory. libtiff then
// reads each strip's or tile's compressed bytes whole into one buffer (this build does not read
// big strips in chunks).
TIFFHandle OpenQuietly(const QString& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options)
        return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    TIFF* tiff = TIFFOpenExt(QFile::encodeName(path).constData(), "rm", options);
    TIFFOpenOptionsFree(options);
    return TIFFHandle(tiff);
}

// How a row's stored samples become 8-bit grey or RGB.
enum class Kind
{
    Grey,     // 1, 2, 4, 8 or 16 bits, maybe with alpha
    RGB,      // 8 or 16 bits, maybe with alpha
    Palette,  // 1, 2, 4 or 8 bits
    CMYK,     // 8 or 16 bits, maybe with alpha
    Planes,   // RGB in separate planes of 8 or 16 bits: each plane folds as one channel
    Whole,    // anything else libtiff can turn into RGBA
};

enum class Alpha
{
    None,
    Straight,
    Premultiplied,
};

struct Layout
{
    Kind kind = Kind::Whole;
    int bits = 8;
    int samples = 1;  // stored per pixel (per plane for Planes)
    int colours = 1;  // colour samples among them, first
    Alpha alpha = Alpha::None;
    bool invert = false;  // 0 is white
    SampleFormat format = SampleFormat::Unsigned;
    // Samples that are brought to 8 bits before anything else (signed, floating point, 32-bit):
    // the kinds above then take them as 8-bit samples.
    bool narrow = false;
};

// libtiff's test for colour maps written with 8-bit values: no entry reaches 256.
bool EightBitMap(const uint16_t* red, const uint16_t* green, const uint16_t* blue, int entries)
{
    for (int i = 0; i < entries; ++i)
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256)
            return false;
    return true;
}

bool ReadPalette(TIFF* tiff, int bits, OpaquePalette& opaque)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        return false;
    const int entries = 1 << bits;
    const int shift = EightBitMap(red, green, blue, entries) ? 0 : 8;
    std::array<QRgb, 256> palette;
    palette.fill(qRgb(255, 255, 255));
    for (int i = 0; i < entries; ++i)
        palette[size_t(i)] = qRgb(red[i] >> shift, green[i] >> shift, blue[i] >> shift);
    opaque = LaidOnWhite(palette.data());
    return true;
}

// What a file without a PhotometricInterpretation holds, as readers commonly take it: a bilevel
// page is black on white (0 is white), other grey 0 is black, three colours are RGB; 0 for
// anything else.
uint16_t DefaultPhotometric(int bits, int colours)
{
    if (colours == 1)
        return bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    return colours == 3 ? PHOTOMETRIC_RGB : 0;
}

// Whether samples of format and bits can be read here; narrow tells whether they are brought to
// 8 bits first.
bool ReadableSamples(uint16_t format, int bits, SampleFormat& readAs, bool& narrow)
{
    switch (format) {
    case SAMPLEFORMAT_UINT:
    case SAMPLEFORMAT_VOID:
        readAs = SampleFormat::Unsigned;
        narrow = bits == 32;
        return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 32;
    case SAMPLEFORMAT_INT:
        readAs = SampleFormat::Signed;
        narrow = true;
        return bits == 8 || bits == 16 || bits == 32;
    case SAMPLEFORMAT_IEEEFP:
        readAs = SampleFormat::Float;
        narrow = true;
        return bits == 16 || bits == 32 || bits == 64;
    default:
        return false;
    }
}

// Whether libtiff's RGBA conversion reads the picture: it takes every sample as unsigned.
bool RGBAReadable(TIFF* tiff)
{
    uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    char message[1024] = {};
    return (format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID) && TIFFRGBAImageOK(tiff, message);
}

Layout Describe(TIFF* tiff)
{
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    uint16_t compression = COMPRESSION_NONE, photometric = 0, inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    uint16_t extras = 0;
    uint16_t* extraKinds = nullptr;
    TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extras, &extraKinds);
    Layout layout;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = DefaultPhotometric(bits, samples - extras);
    if (!ReadableSamples(format, bits, layout.format, layout.narrow))
        return layout;
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && planar == PLANARCONFIG_CONTIG) {
        // The JPEG decoder converts to RGB itself, subsampled or not.
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        photometric = PHOTOMETRIC_RGB;
    }
    layout.bits = bits;
    layout.samples = samples;
    layout.colours = samples - extras;
    if (extras > 0 && extraKinds)
        layout.alpha = extraKinds[0] == EXTRASAMPLE_ASSOCALPHA ? Alpha::Premultiplied
            : extraKinds[0] == EXTRASAMPLE_UNASSALPHA          ? Alpha::Straight
                                                               : Alpha::None;
    const bool wide = bits == 8 || bits == 16 || layout.narrow;
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    layout.invert = photometric == PHOTOMETRIC_MINISWHITE;
    if (separate) {
        if (photometric == PHOTOMETRIC_RGB && layout.colours == 3 && layout.alpha == Alpha::None && wide)
            layout = {Kind::Planes, bits, 1, 1, Alpha::None, false, layout.format, layout.narrow};
    } else if (grey && layout.colours == 1 && (bits == 1 || bits == 2 || bits == 4 || wide)) {
        if (samples == 1 || (wide && !(layout.invert && layout.alpha != Alpha::None)))
            layout.kind = Kind::Grey;
    } else if (photometric == PHOTOMETRIC_RGB && layout.colours == 3 && wide) {
        layout.kind = Kind::RGB;
    } else if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)
               && layout.format == SampleFormat::Unsigned) {
        layout.kind = Kind::Palette;
    } else if (photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK && layout.colours == 4 && wide) {
        layout.kind = Kind::CMYK;
    }
    return layout;
}

// Keeps the first keep of every samples samples of count pixels, in place.
template <typename Sample>
void KeepSamples(Sample* pixels, int count, int samples, int keep)
{
    Sample* out = pixels;
    for (int i = 0; i < count; ++i, pixels += samples)
        for (int s = 0; s < keep; ++s)
            *out++ = pixels[s];
}

void CMYKToRGB(const uchar* cmyk, int count, int samples, uchar* rgb)
{
    for (int i = 0; i < count; ++i, cmyk += samples) {
        const unsigned white = 255u - cmyk[3];
        for (int c = 0; c < 3; ++c)
            *rgb++ = uchar(((255u - cmyk[c]) * white + 127u) / 255u);
    }
}

// The same with the alpha sample that follows the inks kept beside the colour, not
// premultiplied (inks premultiplied are divided by their alpha first). rgba may be cmyka.
void CMYKAToRGBA(const uchar* cmyka, int count, int samples, bool premultiplied, uchar* rgba)
{
    for (int i = 0; i < count; ++i, cmyka += samples, rgba += 4) {
        const unsigned alpha = cmyka[4];
        unsigned ink[4];
        for (int c = 0; c < 4; ++c)
            ink[c] = !premultiplied ? cmyka[c] : alpha == 0 ? 0u : std::min(255u, (cmyka[c] * 255u + alpha / 2) / alpha);
        const unsigned white = 255u - ink[3];
        for (int c = 0; c < 3; ++c)
            rgba[c] = uchar(((255u - ink[c]) * white + 127u) / 255u);
        rgba[3] = uchar(alpha);
    }
}

qint64 RoundUp(qint64 bytes, qint64 unit)
{
    return (bytes + unit - 1) / unit * unit;
}

// libtiff's conversion of a picture to RGBA, begun once.
struct RGBAImage
{
    TIFFRGBAImage image{};
    bool begun = false;

    ~RGBAImage()
    {
        if (begun)
            TIFFRGBAImageEnd(&image);
    }
};

// The rows of RGBA converted at once: a small band, as each strip is decoded whole anyway.
constexpr qint64 RGBABandBytes = 256 * 1024;

class TIFFRows : public RowDecoder
{
public:
    TIFFRows(TIFFHandle tiff, const QString& path, qint64 fileBytes)
        : mTiff(std::move(tiff)), mPath(path), mFileBytes(fileBytes)
    {
    }

    // Reads what Fold needs from the header; false when the picture cannot be decoded here.
    bool Prepare();

    QSize Size() const override { return mSize; }
    int Orientation() const override { return mOrientation; }
    qint64 WorkingBytes() const override { return mWorkingBytes; }
    bool Fold(ReducedPicture& picture) override;

private:
    bool BeginRGBA();
    int RGBAPlanes() const;
    bool Present(uint32_t piece) const;
    bool PresentInPlanes(uint32_t x, uint32_t y, int planes) const;
    qint64 LargestPiece() const;
    qint64 JPEGCoefficientBytes() const;
    const uchar* Convert(uchar* samples, int count);
    void FoldRow(ReducedPicture& picture, int y, uchar* samples, int count, int x0, int plane);
    bool FoldStrips(ReducedPicture& picture, int plane);
    bool FoldTiles(ReducedPicture& picture, int plane);
    bool FoldWhole(ReducedPicture& picture);
    bool ReadRGBAPiece(uint32_t x, uint32_t y, std::vector<std::vector<uchar>>& planes);
    void PutRGBA(const std::vector<std::vector<uchar>>& planes, qint64 offset, int width, int rows, uint32_t* raster);
    void FoldRGBARow(ReducedPicture& picture, int y, const uint32_t* abgr, int count, int x0);
    bool FoldRGBAStrips(ReducedPicture& picture);
    bool FoldRGBATiles(ReducedPicture& picture);

    TIFFHandle mTiff;
    std::unique_ptr<RGBAImage> mRGBA;  // for Kind::Whole
    QString mPath;
    qint64 mFileBytes = 0;
    QSize mSize;
    int mOrientation = 1;
    Layout mLayout;
    OpaquePalette mPalette{};
    bool mTiled = false;
    int mPieceWidth = 0;   // of a tile, or the picture's
    int mPieceHeight = 0;  // of a tile or strip
    int mBandRows = 1;     // converted to RGBA at once, within a strip
    qint64 mLineBytes = 0;  // a scanline, or a whole tile
    qint64 mWorkingBytes = 0;
    std::vector<uchar> mOut;
    std::vector<uchar> mIndices;
    std::vector<uchar> mRGBARow;
};

bool TIFFRows::Prepare()
{
    TIFF* tiff = mTiff.get();
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height))
        return false;
    constexpr uint32_t Largest = uint32_t(std::numeric_limits<int>::max()) / 8;
    if (width == 0 || height == 0 || width > Largest || height > Largest)
        return false;
    mSize = QSize(int(width), int(height));
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    mOrientation = orientation >= 1 && orientation <= 8 ? orientation : 1;

    mLayout = Describe(tiff);
    if (mLayout.kind == Kind::Palette && !ReadPalette(tiff, mLayout.bits, mPalette))
        mLayout.kind = Kind::Whole;
    // Begun before the sizes below are read: beginning may change how libtiff decodes.
    if (mLayout.kind == Kind::Whole && (!RGBAReadable(tiff) || !BeginRGBA()))
        return false;

    mTiled = TIFFIsTiled(tiff);
    uint32_t pieceWidth = width, pieceHeight = height;
    if (mTiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &pieceHeight);
        mLineBytes = qint64(TIFFTileSize64(tiff));
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &pieceHeight);
        mLineBytes = qint64(TIFFScanlineSize64(tiff));
    }
    if (pieceWidth == 0 || pieceHeight == 0 || pieceWidth > Largest || mLineBytes <= 0
        || mLineBytes > std::numeric_limits<int>::max())
        return false;
    mPieceWidth = int(std::min(pieceWidth, width));
    mPieceHeight = int(std::min(pieceHeight, height));

    const qint64 pieces = mTiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const bool jpeg = compression == COMPRESSION_JPEG || compression == COMPRESSION_OJPEG;
    // The codec's state (fax runs, LZW table, zlib window, JPEG rows) and the arrays of where the
    // pieces lie.
    const qint64 library = (jpeg ? 1024 * 1024 + 128 * qint64(width) : 256 * 1024 + 16 * qint64(width)) + pieces * 16;
    mWorkingBytes = mLineBytes + LargestPiece() + library + qint64(mPieceWidth) * 3
        + (mLayout.kind == Kind::Palette ? mPieceWidth : 0)
        + (compression == COMPRESSION_JPEG ? JPEGCoefficientBytes() : 0);
    if (mLayout.kind == Kind::Whole) {
        // Each strip or tile decoded whole, every plane of it, then turned into RGBA a band (or
        // a tile) at a time; a row of bytes and one laid on white.
        const qint64 piece = mTiled ? qint64(TIFFTileSize64(tiff)) : qint64(TIFFStripSize64(tiff));
        uint16_t subsampling[2] = {1, 1};
        if (mRGBA->image.photometric == PHOTOMETRIC_YCBCR)
            TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &subsampling[0], &subsampling[1]);
        const int blockRows = std::max<int>(1, subsampling[1]);
        mBandRows = int(std::max<qint64>(blockRows, RGBABandBytes / (qint64(width) * 4) / blockRows * blockRows));
        const qint64 raster = mTiled ? qint64(pieceWidth) * pieceHeight * 4 : qint64(width) * mBandRows * 4;
        if (piece <= 0)
            return false;
        mWorkingBytes += piece * RGBAPlanes() + raster + qint64(width) * 7;
    }
    return true;
}

bool TIFFRows::BeginRGBA()
{
    mRGBA = std::make_unique<RGBAImage>();
    char message[1024] = {};
    mRGBA->begun = TIFFRGBAImageBegin(&mRGBA->image, mTiff.get(), 0, message) != 0;
    return mRGBA->begun && mRGBA->image.put.any;
}

// The planes the RGBA conversion reads: colours, then alpha if any.
int TIFFRows::RGBAPlanes() const
{
    const TIFFRGBAImage& image = mRGBA->image;
    if (image.isContig)
        return 1;
    const bool grey = image.photometric == PHOTOMETRIC_MINISWHITE || image.photometric == PHOTOMETRIC_MINISBLACK
        || image.photometric == PHOTOMETRIC_PALETTE;
    return (grey ? 1 : 3) + (image.alpha ? 1 : 0);
}

// A strip or tile whose bytes all lie in the file; others (cut off, lying) are not read at all.
bool TIFFRows::Present(uint32_t piece) const
{
    const uint64_t offset = TIFFGetStrileOffset(mTiff.get(), piece);
    const uint64_t bytes = TIFFGetStrileByteCount(mTiff.get(), piece);
    return bytes > 0 && offset <= uint64_t(mFileBytes) && bytes <= uint64_t(mFileBytes) - offset;
}

// Whether the strip or tile holding pixel (x, y) is there in each of the first planes planes: a
// pixel that lacks any of its channels stays paper.
bool TIFFRows::PresentInPlanes(uint32_t x, uint32_t y, int planes) const
{
    TIFF* tiff = mTiff.get();
    for (int plane = 0; plane < planes; ++plane)
        if (!Present(mTiled ? TIFFComputeTile(tiff, x, y, 0, uint16_t(plane)) : TIFFComputeStrip(tiff, y, uint16_t(plane))))
            return false;
    return true;
}

// What libjpeg keeps whole of a strip or tile that comes in several scans (progressive, or its
// colours apart): every coefficient of it. The largest of any piece; each piece is read up to its
// first scan only.
qint64 TIFFRows::JPEGCoefficientBytes() const
{
    TIFF* tiff = mTiff.get();
    QFile file(mPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const uint32_t pieces = mTiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    qint64 largest = 0;
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        if (!Present(piece))
            continue;
        const qint64 offset = qint64(TIFFGetStrileOffset(tiff, piece));
        if (file.seek(offset)) {
            const qint64 end = offset + qint64(TIFFGetStrileByteCount(tiff, piece));
            largest = std::max(largest, ReadJPEGStreamBytes(file, end).coefficients);
        }
    }
    return largest;
}

// The compressed bytes libtiff reads at once: one strip or tile.
qint64 TIFFRows::LargestPiece() const
{
    TIFF* tiff = mTiff.get();
    const uint32_t pieces = mTiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t largest = 0;
    for (uint32_t piece = 0; piece < pieces; ++piece)
        if (Present(piece))
            largest = std::max(largest, TIFFGetStrileByteCount(tiff, piece));
    return RoundUp(qint64(largest), 1024);
}

// count pixels of stored samples as 8-bit grey or RGB; samples may be overwritten.
const uchar* TIFFRows::Convert(uchar* samples, int count)
{
    const Layout& layout = mLayout;
    uchar* out = mOut.data();
    int bits = layout.bits;
    if (layout.narrow) {
        NarrowSamples(samples, count * layout.samples, layout.format, bits, samples);
        bits = 8;
    }
    switch (layout.kind) {
    case Kind::Palette:
        if (bits < 8) {
            UnpackIndices(samples, count, bits, mIndices.data());
            samples = mIndices.data();
        }
        PaletteToRGB(samples, count, mPalette, out);
        return out;
    case Kind::CMYK:
        if (bits == 16)
            EightBitSamples(reinterpret_cast<quint16*>(samples), count * layout.samples, samples);
        if (layout.alpha == Alpha::None) {
            CMYKToRGB(samples, count, layout.samples, out);
        } else {
            CMYKAToRGBA(samples, count, layout.samples, layout.alpha == Alpha::Premultiplied, samples);
            LayOnWhite(samples, count, 3, out);
        }
        return out;
    default:
        break;
    }
    if (layout.invert) {
        const qint64 bytes = (qint64(count) * layout.samples * bits + 7) / 8;
        for (qint64 i = 0; i < bytes; ++i)
            samples[i] = uchar(~samples[i]);
    }
    if (bits < 8) {
        UnpackGrey(samples, count, bits, out);
        return out;
    }
    const int keep = layout.colours + (layout.alpha == Alpha::None ? 0 : 1);
    if (bits == 16) {
        quint16* wide = reinterpret_cast<quint16*>(samples);
        if (layout.samples != keep)
            KeepSamples(wide, count, layout.samples, keep);
        if (layout.alpha == Alpha::Straight)
            LayOnWhite16(wide, count, layout.colours, out);
        else if (layout.alpha == Alpha::Premultiplied)
            LayOnWhitePremultiplied16(wide, count, layout.colours, out);
        else
            EightBitSamples(wide, count * layout.colours, out);
        return out;
    }
    if (layout.samples != keep)
        KeepSamples(samples, count, layout.samples, keep);
    if (layout.alpha == Alpha::None)
        return samples;
    if (layout.alpha == Alpha::Straight)
        LayOnWhite(samples, count, layout.colours, out);
    else
        LayOnWhitePremultiplied(samples, count, layout.colours, out);
    return out;
}

void TIFFRows::FoldRow(ReducedPicture& picture, int y, uchar* samples, int count, int x0, int plane)
{
    const uchar* row = Convert(samples, count);
    if (mLayout.kind == Kind::Planes)
        picture.AddChannel(y, plane, row, count, x0);
    else if (mLayout.kind == Kind::Grey)
        picture.AddGrey(y, row, count, x0);
    else
        picture.AddRGB(y, row, count, x0);
}

// Row after row, so that a strip's data is decoded once, from its start.
bool TIFFRows::FoldStrips(ReducedPicture& picture, int plane)
{
    TIFF* tiff = mTiff.get();
    std::vector<uchar> line(static_cast<size_t>(mLineBytes));
    const int height = mSize.height();
    const int planes = mLayout.kind == Kind::Planes ? 3 : 1;
    bool decoded = false;
    int y = 0;
    while (y < height) {
        const int stripEnd = int(std::min<qint64>(height, (qint64(y) / mPieceHeight + 1) * mPieceHeight));
        if (PresentInPlanes(0, uint32_t(y), planes)) {
            // A row that fails to decode ends its strip: what follows in it cannot be trusted.
            for (; y < stripEnd && TIFFReadScanline(tiff, line.data(), uint32_t(y), uint16_t(plane)) > 0; ++y) {
                FoldRow(picture, y, line.data(), mSize.width(), 0, plane);
                decoded = true;
            }
        }
        y = stripEnd;
    }
    return decoded;
}

// Tile by tile, each folded where it stands; tiles reaching past the picture are clipped.
bool TIFFRows::FoldTiles(ReducedPicture& picture, int plane)
{
    TIFF* tiff = mTiff.get();
    std::vector<uchar> tile(static_cast<size_t>(mLineBytes));
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const qint64 rowBytes = qint64(TIFFTileRowSize64(tiff));
    if (rowBytes <= 0 || rowBytes * tileHeight > mLineBytes)
        return false;
    const int planes = mLayout.kind == Kind::Planes ? 3 : 1;
    bool decoded = false;
    for (qint64 top = 0; top < mSize.height(); top += tileHeight) {
        for (qint64 left = 0; left < mSize.width(); left += tileWidth) {
            const uint32_t x = uint32_t(left), y = uint32_t(top);
            if (!PresentInPlanes(x, y, planes) || TIFFReadTile(tiff, tile.data(), x, y, 0, uint16_t(plane)) < 0)
                continue;
            const int rows = int(std::min<qint64>(tileHeight, mSize.height() - top));
            const int columns = int(std::min<qint64>(tileWidth, mSize.width() - left));
            for (int r = 0; r < rows; ++r)
                FoldRow(picture, int(top) + r, tile.data() + r * rowBytes, columns, int(left), plane);
            decoded = true;
        }
    }
    return decoded;
}

// Decodes the strip or tile holding pixel (x, y) in every plane the RGBA conversion reads; false
// when any of them is missing or broken, so that the piece stays paper.
bool TIFFRows::ReadRGBAPiece(uint32_t x, uint32_t y, std::vector<std::vector<uchar>>& planes)
{
    TIFF* tiff = mTiff.get();
    if (!PresentInPlanes(x, y, int(planes.size())))
        return false;
    for (size_t plane = 0; plane < planes.size(); ++plane) {
        const uint16_t sample = uint16_t(plane);
        std::vector<uchar>& data = planes[plane];
        const tmsize_t read = mTiled
            ? TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, sample), data.data(), tmsize_t(data.size()))
            : TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y, sample), data.data(), tmsize_t(data.size()));
        if (read < 0)
            return false;
    }
    return true;
}

// rows of width pixels from offset in each plane's decoded bytes, into raster as RGBA, top down.
void TIFFRows::PutRGBA(const std::vector<std::vector<uchar>>& planes, qint64 offset, int width, int rows,
                       uint32_t* raster)
{
    TIFFRGBAImage& image = mRGBA->image;
    std::array<uchar*, 4> at{};
    for (size_t plane = 0; plane < planes.size(); ++plane)
        at[plane] = const_cast<uchar*>(planes[plane].data()) + offset;
    const uint32_t w = uint32_t(width), h = uint32_t(rows);
    if (image.isContig) {
        image.put.contig(&image, raster, 0, 0, w, h, 0, 0, at[0]);
        return;
    }
    // Grey planes stand for all three colours; alpha, if any, comes last.
    const bool grey = planes.size() == (image.alpha ? 2u : 1u);
    uchar* alpha = image.alpha ? at[planes.size() - 1] : nullptr;
    image.put.separate(&image, raster, 0, 0, w, h, 0, 0, at[0], grey ? at[0] : at[1], grey ? at[0] : at[2], alpha);
}

void TIFFRows::FoldRGBARow(ReducedPicture& picture, int y, const uint32_t* abgr, int count, int x0)
{
    for (int x = 0; x < count; ++x)
        qToLittleEndian(abgr[x], mRGBARow.data() + 4 * x);  // bytes R, G, B, A
    LayOnWhitePremultiplied(mRGBARow.data(), count, 3, mOut.data());
    picture.AddRGB(y, mOut.data(), count, x0);
}

bool TIFFRows::FoldRGBAStrips(ReducedPicture& picture)
{
    TIFF* tiff = mTiff.get();
    const int width = mSize.width(), height = mSize.height();
    std::vector<std::vector<uchar>> planes(size_t(RGBAPlanes()), std::vector<uchar>(size_t(TIFFStripSize64(tiff))));
    std::vector<uint32_t> raster(size_t(width) * size_t(mBandRows));
    // Bands start at a whole number of subsampling blocks, so this counts their bytes exactly.
    const qint64 bandBytes = qint64(TIFFVStripSize64(tiff, uint32_t(mBandRows)));
    bool decoded = false;
    for (int top = 0; top < height; top += mPieceHeight) {
        if (!ReadRGBAPiece(0, uint32_t(top), planes))
            continue;
        const int rows = std::min(mPieceHeight, height - top);
        for (int band = 0; band * mBandRows < rows; ++band) {
            const int first = band * mBandRows, count = std::min(mBandRows, rows - first);
            PutRGBA(planes, band * bandBytes, width, count, raster.data());
            for (int r = 0; r < count; ++r)
                FoldRGBARow(picture, top + first + r, raster.data() + size_t(r) * size_t(width), width, 0);
        }
        decoded = true;
    }
    return decoded;
}

bool TIFFRows::FoldRGBATiles(ReducedPicture& picture)
{
    TIFF* tiff = mTiff.get();
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    std::vector<std::vector<uchar>> planes(size_t(RGBAPlanes()), std::vector<uchar>(size_t(TIFFTileSize64(tiff))));
    std::vector<uint32_t> raster(size_t(tileWidth) * size_t(tileHeight));
    bool decoded = false;
    for (qint64 top = 0; top < mSize.height(); top += tileHeight) {
        for (qint64 left = 0; left < mSize.width(); left += tileWidth) {
            if (!ReadRGBAPiece(uint32_t(left), uint32_t(top), planes))
                continue;
            PutRGBA(planes, 0, int(tileWidth), int(tileHeight), raster.data());
            const int rows = int(std::min<qint64>(tileHeight, mSize.height() - top));
            const int columns = int(std::min<qint64>(tileWidth, mSize.width() - left));
            for (int r = 0; r < rows; ++r)
                FoldRGBARow(picture, int(top) + r, raster.data() + size_t(r) * tileWidth, columns, int(left));
            decoded = true;
        }
    }
    return decoded;
}

// libtiff's own conversion to RGBA, for the kinds above do not cover (Lab, YCbCr without JPEG,
// odd depths, planes with alpha...). Each strip or tile is decoded once, whole, and turned into
// RGBA by the conversion's own routine for its kind, as libtiff would; rows come as stored, the
// caller applies Orientation().
bool TIFFRows::FoldWhole(ReducedPicture& picture)
{
    mRGBARow.assign(size_t(mSize.width()) * 4, 0);
    return mTiled ? FoldRGBATiles(picture) : FoldRGBAStrips(picture);
}

bool TIFFRows::Fold(ReducedPicture& picture)
{
    mOut.assign(size_t(mLayout.kind == Kind::Whole ? mSize.width() : mPieceWidth) * 3, 0);
    mIndices.assign(mLayout.kind == Kind::Palette ? size_t(mPieceWidth) : 0, 0);
    if (mLayout.kind == Kind::Whole)
        return FoldWhole(picture);
    // Plane after plane, so that strips holding one plane each decode from start to end once.
    const int planes = mLayout.kind == Kind::Planes ? 3 : 1;
    bool decoded = false;
    for (int plane = 0; plane < planes; ++plane)
        decoded |= mTiled ? FoldTiles(picture, plane) : FoldStrips(picture, plane);
    return decoded;
}

} // namespace

bool StartsAsTIFF(const QByteArray& head)
{
    return head.startsWith(QByteArray("II*\0", 4)) || head.startsWith(QByteArray("MM\0*", 4))
        || head.startsWith(QByteArray("II+\0", 4)) || head.startsWith(QByteArray("MM\0+", 4));
}

std::unique_ptr<RowDecoder> OpenTIFFRows(const QString& path)
{
    if (!HasTIFFSignature(path))
        return nullptr;
    TIFFHandle tiff = OpenQuietly(path);
    if (!tiff)
        return nullptr;
    auto rows = std::make_unique<TIFFRows>(std::move(tiff), path, QFile(path).size());
    if (!rows->Prepare())
        return nullptr;
    return rows;
}
