/*
 * Tests the TIFF row decoder. It writes pages with libtiff in many storage layouts, then checks
 * that OpenTIFFRows reports their size and orientation and that its folded preview matches a
 * reference reduction of the page as held. Every file's pixels come from one drawn Page: Held
 * turns it into the values the file keeps, Samples and PackWide give each pixel's stored samples,
 * Row packs a row or one plane of it, and Write lays the rows into strips or tiles. Further tests
 * edit the written bytes directly, either moving the directory first and then cutting the file, or
 * overwriting one tag. These check cut and lying files, and that input which is not TIFF is
 * refused.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFloat16>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "Picture.h"
#include "PictureCompare.h"
#include "RowDecoder.h"

namespace {

// How a page is stored in its file.
struct Kind
{
    // Positional initialisers in the tests fill these fields in declaration order, so reordering
    // the fields changes what each kind means.
    const char* name;
    uint16_t photometric;
    uint16_t bits;
    uint16_t compression;
    uint16_t alpha = 0;  // EXTRASAMPLE_* of one more sample, or 0 for none
    bool separate = false;
    uint32_t rowsPerStrip = 0;  // 0: one strip
    uint32_t tile = 0;          // the width of tiles, 0 for strips
    QSize size{600, 800};
    // Written only to the tag: the pixels are laid out the same whatever it says, and the decoder
    // must report the tag's value back.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    uint32_t tileHeight = 0;  // 0: square tiles
    uint16_t format = SAMPLEFORMAT_UINT;
    bool byteMap = false;       // a colour map of 8-bit values
    bool photometricTag = true;
};

// A flat area, half transparent on pages with alpha: on white it must come out as (215, 210, 205).
QRect FlatArea(const QSize& size)
{
    // Lies clear of the gradient band (the top fifth), the text (right half) and the strokes (from
    // mid-height). For 600 x 800 it is at 75, 200 and measures 200 x 160.
    return QRect(size.width() / 8, size.height() / 4, size.width() / 3, size.height() / 5);
}

// Thin strokes, text, a gradient and a flat area.
QImage Page(const QSize& size, bool seeThrough)
{
    QImage page(size, QImage::Format_ARGB32);
    page.fill(seeThrough ? QColor(0, 0, 0, 0) : QColor(Qt::white));
    const int w = size.width(), h = size.height();
    QPainter painter(&page);
    QLinearGradient gradient(0, 0, w, 0);
    gradient.setColorAt(0, QColor(30, 90, 200, seeThrough ? 60 : 255));
    gradient.setColorAt(1, QColor(240, 200, 40, seeThrough ? 220 : 255));
    painter.fillRect(0, 0, w, h / 5, gradient);
    // Alpha 128 over white gives about (175+255)/2 = 215, (165+255)/2 = 210 and (155+255)/2 = 205.
    painter.fillRect(FlatArea(size), QColor(175, 165, 155, seeThrough ? 128 : 255));
    painter.setPen(QPen(Qt::black, 1));
    // Diagonal one-pixel lines every five rows, from mid-height down to 8 rows above the bottom.
    for (int y = h / 2; y < h - 8; y += 5)
        painter.drawLine(w / 10, y, w - w / 10, y + 4);
    painter.setFont(QFont("sans", 9));
    painter.drawText(QRect(w / 2, h / 4, w / 2 - 4, h / 4), Qt::TextWordWrap,
                     "Received with thanks the sum of forty two pounds, seven shillings and sixpence.");
    return page;
}

QVector<QRgb> ColourTable(int bits)
{
    QVector<QRgb> table;
    // With 8 bits, the first 216 entries are a 6 x 6 x 6 cube in steps of 51 (index 43 is 51, 51,
    // 51). With 4 bits, the 16 entries ramp red up and green down by 17 and cycle blue through
    // four levels.
    for (int i = 0; i < (1 << bits); ++i)
        table.append(bits == 8 ? qRgb(i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51) : qRgb(i * 17, 255 - i * 17, i % 4 * 85));
    return table;
}

bool IsGrey(const Kind& kind)
{
    return kind.photometric == PHOTOMETRIC_MINISBLACK || kind.photometric == PHOTOMETRIC_MINISWHITE;
}

// The page as the file holds it.
QImage Held(const Kind& kind)
{
    const QImage page = Page(kind.size, kind.alpha != 0);
    // Palette pages are quantised to the table without dithering, so each pixel is one table
    // index.
    if (kind.photometric == PHOTOMETRIC_PALETTE)
        return page.convertToFormat(QImage::Format_Indexed8, ColourTable(kind.bits), Qt::ThresholdDither);
    if (!IsGrey(kind))
        return page;
    QImage grey = page.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            // 1-bit pages are thresholded at 128, so the held page has only black and white,
            // exactly what one bit can store.
            const int g = kind.bits == 1 ? (qGray(line[x]) < 128 ? 0 : 255) : qGray(line[x]);
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return grey;
}

// A pixel's samples as stored, 8-bit scale.
std::vector<int> Samples(const Kind& kind, const QImage& held, int x, int y)
{
    if (kind.photometric == PHOTOMETRIC_PALETTE)
        return {held.pixelIndex(x, y)};
    const QRgb c = held.pixel(x, y);
    const int a = qAlpha(c);
    // Associated alpha stores colour premultiplied with rounding: 200 at alpha 128 becomes (25600
    // + 127) / 255 = 100.
    const auto stored = [&](int colour) { return kind.alpha == EXTRASAMPLE_ASSOCALPHA ? (colour * a + 127) / 255 : colour; };
    std::vector<int> samples;
    if (kind.photometric == PHOTOMETRIC_SEPARATED) {
        // Black in K and only the rest in C, M and Y, as separations are made.
        const int white = std::max({qRed(c), qGreen(c), qBlue(c)});
        // Each ink is the part of the colour missing relative to the brightest channel. For
        // example, (100, 50, 200) gives white 200, so K = 55, C = 255 - 128 = 127, M = 191 and Y =
        // 0. A black pixel is all K.
        const auto ink = [&](int colour) { return white == 0 ? 0 : 255 - (colour * 255 + white / 2) / white; };
        samples = {stored(ink(qRed(c))), stored(ink(qGreen(c))), stored(ink(qBlue(c))), stored(255 - white)};
    } else if (IsGrey(kind))
        samples = {kind.photometric == PHOTOMETRIC_MINISWHITE ? 255 - qRed(c) : stored(qRed(c))};
    else
        samples = {stored(qRed(c)), stored(qGreen(c)), stored(qBlue(c))};
    // Alpha follows the colour samples as the last sample.
    if (kind.alpha)
        samples.push_back(a);
    return samples;
}

// One sample of 8 bits or more as kind stores it, from its 8-bit value. 16-bit samples are not
// v * 257, so that bytes in the wrong order would show.
void PackWide(const Kind& kind, int value, uchar* at)
{
    // Floating samples hold value / 255 in the range 0 to 1, written as a half, single or double
    // at 16, 32 or 64 bits.
    if (kind.format == SAMPLEFORMAT_IEEEFP) {
        const double real = value / 255.0;
        const float single = float(real);
        const qfloat16 half(single);
        std::memcpy(at, kind.bits == 16 ? static_cast<const void*>(&half) : kind.bits == 32 ? static_cast<const void*>(&single) : &real,
                    kind.bits / 8);
        return;
    }
    // At 16 bits, 255 becomes 65535 - 97 = 65438 (0xFF9E), which would read as 0x9EFF with its
    // bytes swapped; 0 stays 0. At 32 bits, the byte is repeated into all four, so 255 becomes
    // 0xFFFFFFFF.
    quint32 wide = kind.bits == 8 ? quint32(value) : kind.bits == 16 ? quint32(value * 257 - (value > 0 ? 97 : 0)) : quint32(value) * 0x01010101u;
    // At 16 bits, 0 becomes 0x8000 and 255 becomes 0x7F9E.
    if (kind.format == SAMPLEFORMAT_INT)
        wide ^= 1u << (kind.bits - 1);  // signed, the most negative black
    // The value is copied from the low end of wide in the machine's own byte order, the order
    // libtiff takes in the buffers it is given.
    const quint16 narrow = quint16(wide);
    const quint8 byte = quint8(wide);
    std::memcpy(at, kind.bits == 8 ? static_cast<const void*>(&byte) : kind.bits == 16 ? static_cast<const void*>(&narrow) : &wide,
                kind.bits / 8);
}

// One row (or one plane of it) packed as the file stores it.
std::vector<uchar> Row(const Kind& kind, const QImage& held, int y, int plane)
{
    std::vector<int> values;
    for (int x = 0; x < held.width(); ++x) {
        const std::vector<int> samples = Samples(kind, held, x, y);
        if (kind.separate)
            values.push_back(samples[size_t(plane)]);
        else
            values.insert(values.end(), samples.begin(), samples.end());
    }
    // Rows are padded to a whole byte: 600 one-bit values take 75 bytes, and 601 would take 76.
    std::vector<uchar> row((values.size() * kind.bits + 7) / 8, 0);
    for (size_t i = 0; i < values.size(); ++i) {
        if (kind.bits >= 8) {
            PackWide(kind, values[i], &row[i * kind.bits / 8]);
        } else {
            const int value = kind.bits == 1 ? values[i] / 255 : values[i];
            // Values narrower than a byte are packed from the most significant bit. With 4 bits,
            // even indices shift by 4 and odd ones by 0; with 1 bit, index 0 shifts by 7.
            row[i * kind.bits / 8] |= uchar(value << (8 - kind.bits - int(i * kind.bits % 8)));
        }
    }
    return row;
}

int Colours(const Kind& kind)
{
    // Gives the colour samples per pixel before any alpha: four inks for CMYK, one grey value or
    // index, or three for RGB and YCbCr.
    return kind.photometric == PHOTOMETRIC_SEPARATED ? 4 : IsGrey(kind) || kind.photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
}

// Writes the page of kind at path; returns it as the file holds it.
QImage Write(const Kind& kind, const QString& path)
{
    const QImage held = Held(kind);
    TIFF* tiff = TIFFOpen(QFile::encodeName(path).constData(), "w");
    const int w = kind.size.width(), h = kind.size.height();
    const uint16_t samples = uint16_t(Colours(kind) + (kind.alpha ? 1 : 0));
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, kind.bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    // Left out only for the kind that checks a file without a photometric tag.
    if (kind.photometricTag)
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, kind.photometric);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, kind.format);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, kind.compression);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, kind.orientation);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, kind.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (kind.alpha) {
        const uint16_t extra = kind.alpha;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (kind.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint16_t> map[3];
    if (kind.photometric == PHOTOMETRIC_PALETTE) {
        // Colour map entries are 16-bit, so 255 is stored as 65535; a map of bytes keeps entries
        // between 0 and 255.
        const int scale = kind.byteMap ? 1 : 257;
        for (const QRgb colour : held.colorTable()) {
            map[0].push_back(uint16_t(qRed(colour) * scale));
            map[1].push_back(uint16_t(qGreen(colour) * scale));
            map[2].push_back(uint16_t(qBlue(colour) * scale));
        }
        TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // Separate planes are written one after another, each a full image of one sample.
    const int planes = kind.separate ? samples : 1;
    if (kind.tile) {
        const uint32_t tileHeight = kind.tileHeight ? kind.tileHeight : kind.tile;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, kind.tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tileHeight);
        // Gives the bytes of one pixel in one plane's row. The tiled kinds all use 8 bits or more,
        // so the division is exact.
        const size_t pixelBytes = size_t(kind.separate ? 1 : samples) * kind.bits / 8;
        std::vector<uchar> tile(size_t(TIFFTileSize(tiff)));
        for (int plane = 0; plane < planes; ++plane)
            for (int top = 0; top < h; top += int(tileHeight))
                for (int left = 0; left < w; left += int(kind.tile)) {
                    // Zeroed for every tile, so rows and columns past the page's edge in edge
                    // tiles stay 0.
                    std::fill(tile.begin(), tile.end(), 0);
                    for (int r = 0; r < int(tileHeight) && top + r < h; ++r) {
                        const std::vector<uchar> row = Row(kind, held, top + r, plane);
                        const size_t from = size_t(left) * pixelBytes;
                        // Clips the last column of tiles: for a page 300 wide with 64-pixel tiles,
                        // the tile at 256 copies 44 pixels.
                        const size_t bytes = std::min(size_t(kind.tile) * pixelBytes, row.size() - from);
                        std::memcpy(&tile[size_t(r) * kind.tile * pixelBytes], &row[from], bytes);
                    }
                    TIFFWriteTile(tiff, tile.data(), uint32_t(left), uint32_t(top), 0, uint16_t(plane));
                }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, kind.rowsPerStrip ? kind.rowsPerStrip : uint32_t(h));
        for (int plane = 0; plane < planes; ++plane)
            for (int y = 0; y < h; ++y) {
                std::vector<uchar> row = Row(kind, held, y, plane);
                TIFFWriteScanline(tiff, row.data(), uint32_t(y), uint16_t(plane));
            }
    }
    TIFFClose(tiff);
    // Returned so that tests compare against what the file holds rather than against the drawn
    // page.
    return held;
}

QByteArray Contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Save(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed ASSERT in this void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Little-endian classic TIFF fields.
quint32 Get(const QByteArray& file, qint64 at, int bytes)
{
    // Reads least significant byte first, as in a file that begins with II: bytes 0x10 0x27 give
    // 0x2710 = 10000.
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | uchar(file[at + i]);
    return value;
}

void Put(QByteArray& file, qint64 at, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        file[at + i] = char(value >> (8 * i));
}

int TypeBytes(int type)
{
    // Byte sizes of TIFF field types 1 to 12, BYTE through DOUBLE; any other type counts as 1.
    static constexpr int Bytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type >= 1 && type <= 12 ? Bytes[type] : 1;
}

// Calls f(entry offset) for each entry of the first directory.
template <typename F>
void ForEachEntry(const QByteArray& file, F f)
{
    // The classic header holds the first directory's offset at byte 4. The directory starts with a
    // 2-byte count, followed by 12-byte entries: tag, type, count, then the value itself or its
    // offset.
    const qint64 directory = Get(file, 4, 4);
    const int count = int(Get(file, directory, 2));
    for (int i = 0; i < count; ++i)
        f(directory + 2 + 12 * qint64(i));
}

// A tag's value set to one LONG, as a lying writer would.
QByteArray WithTag(QByteArray file, int tag, quint32 value)
{
    // Entries for other tags stay as they are, and a tag absent from the file leaves it unchanged.
    ForEachEntry(file, [&](qint64 entry) {
        if (int(Get(file, entry, 2)) == tag) {
            // With type LONG and count 1, the value fits in the entry's last four bytes, so
            // whatever the tag pointed to before is ignored.
            Put(file, entry + 2, TIFF_LONG, 2);
            Put(file, entry + 4, 1, 4);
            Put(file, entry + 8, value, 4);
        }
    });
    return file;
}

// The file with its directory (and the values it points to, written after it) moved in front of
// the pixel data, so that cutting the file short leaves a readable header.
QByteArray DirectoryFirst(const QByteArray& file)
{
    const qint64 directory = Get(file, 4, 4);
    // With the directory at 5000 in a 5200-byte file, moved is 200. The result is the 8-byte
    // header, then the 200 bytes from 5000, then bytes 8 to 5000, so the old pixel data now starts
    // 200 bytes later.
    const qint64 moved = file.size() - directory;
    QByteArray result = file.left(8) + file.mid(directory) + file.mid(8, directory - 8);
    Put(result, 4, 8, 4);
    ForEachEntry(result, [&](qint64 entry) {
        const int tag = int(Get(result, entry, 2)), type = int(Get(result, entry + 2, 2));
        const qint64 n = Get(result, entry + 4, 4);
        const int size = TypeBytes(type);
        qint64 at = entry + 8;
        // Values of four bytes or fewer sit in the entry itself. Larger ones lie after the old
        // directory, so their offset drops by directory - 8: 5100 becomes 108.
        if (n * size > 4) {
            at = Get(result, entry + 8, 4) - directory + 8;
            Put(result, entry + 8, quint32(at), 4);
        }
        // Strip offsets point into the pixel data, which has moved by the length of the
        // directory's tail. By this point, at already points at the offsets' new place.
        if (tag == TIFFTAG_STRIPOFFSETS)
            for (qint64 i = 0; i < n; ++i)
                Put(result, at + i * size, Get(result, at + i * size, size) + quint32(moved), size);
    });
    return result;
}

QImage Reduced(RowDecoder& decoder, bool* folded = nullptr)
{
    // folded reports whether FoldedPreview set decoded; callers that do not need it pass null.
    const FoldedPicture result = FoldedPreview(decoder);
    if (folded)
        *folded = result.decoded;
    return result.image;
}

class TIFFRowsTest : public ::testing::Test
{
protected:
    QString PathOf(const char* name) const { return folder.filePath(QString::fromLatin1(name) + ".tif"); }

    QTemporaryDir folder;
};

TEST_F(TIFFRowsTest, EveryKindLooksLikeThePage)
{
    const Kind kinds[] = {
        {"G4 text page", PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_CCITTFAX4, 0, false, 0, 0, {1700, 2200}},
        {"1-bit white is 0, PackBits", PHOTOMETRIC_MINISWHITE, 1, COMPRESSION_PACKBITS},
        {"1-bit black is 0, strips", PHOTOMETRIC_MINISBLACK, 1, COMPRESSION_NONE, 0, false, 7},
        {"4-bit palette", PHOTOMETRIC_PALETTE, 4, COMPRESSION_LZW},
        {"8-bit palette", PHOTOMETRIC_PALETTE, 8, COMPRESSION_LZW},
        {"grey one strip", PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW},
        {"grey many strips", PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_ADOBE_DEFLATE, 0, false, 16},
        {"16-bit grey", PHOTOMETRIC_MINISBLACK, 16, COMPRESSION_LZW},
        {"RGB", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW},
        {"RGBA", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, EXTRASAMPLE_UNASSALPHA},
        {"RGBA16", PHOTOMETRIC_RGB, 16, COMPRESSION_NONE, EXTRASAMPLE_UNASSALPHA},
        {"RGBA16 premultiplied", PHOTOMETRIC_RGB, 16, COMPRESSION_LZW, EXTRASAMPLE_ASSOCALPHA},
        {"48-bit RGB", PHOTOMETRIC_RGB, 16, COMPRESSION_LZW},
        {"RGB planes", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 0, true},
        {"48-bit RGB planes in strips", PHOTOMETRIC_RGB, 16, COMPRESSION_NONE, 0, true, 32},
        {"RGBA planes, turned", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, EXTRASAMPLE_UNASSALPHA, true, 0, 0, {600, 800},
         ORIENTATION_BOTRIGHT},
        {"CMYK", PHOTOMETRIC_SEPARATED, 8, COMPRESSION_LZW},
        {"YCbCr JPEG", PHOTOMETRIC_YCBCR, 8, COMPRESSION_JPEG, 0, false, 16},
        {"tiled, smaller than a tile", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 0, false, 0, 256, {64, 88}},
        {"tiles clipped, turned", PHOTOMETRIC_MINISBLACK, 16, COMPRESSION_ADOBE_DEFLATE, 0, false, 0, 64, {300, 200},
         ORIENTATION_RIGHTTOP},
        {.name = "tiles taller than wide", .photometric = PHOTOMETRIC_RGB, .bits = 8, .compression = COMPRESSION_LZW,
         .tile = 32, .size = {200, 300}, .tileHeight = 96},
        {.name = "RGBA planes in tiles taller than wide", .photometric = PHOTOMETRIC_RGB, .bits = 8,
         .compression = COMPRESSION_LZW, .alpha = EXTRASAMPLE_UNASSALPHA, .separate = true, .tile = 32, .size = {200, 300},
         .tileHeight = 96},
        {"RGBA planes in strips", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, EXTRASAMPLE_UNASSALPHA, true, 16},
        {"RGBA premultiplied", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, EXTRASAMPLE_ASSOCALPHA},
        {.name = "8-bit palette, map of bytes", .photometric = PHOTOMETRIC_PALETTE, .bits = 8,
         .compression = COMPRESSION_LZW, .byteMap = true},
        {"CMYK with alpha", PHOTOMETRIC_SEPARATED, 8, COMPRESSION_LZW, EXTRASAMPLE_UNASSALPHA},
        {.name = "1-bit, no photometric tag", .photometric = PHOTOMETRIC_MINISWHITE, .bits = 1,
         .compression = COMPRESSION_PACKBITS, .photometricTag = false},
        {.name = "float32 RGB", .photometric = PHOTOMETRIC_RGB, .bits = 32, .compression = COMPRESSION_ADOBE_DEFLATE,
         .rowsPerStrip = 16, .format = SAMPLEFORMAT_IEEEFP},
        {.name = "float16 grey", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16,
         .compression = COMPRESSION_ADOBE_DEFLATE, .format = SAMPLEFORMAT_IEEEFP},
        {.name = "float64 RGB planes", .photometric = PHOTOMETRIC_RGB, .bits = 64, .compression = COMPRESSION_ADOBE_DEFLATE,
         .separate = true, .format = SAMPLEFORMAT_IEEEFP},
        {.name = "signed 16-bit grey", .photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .compression = COMPRESSION_LZW,
         .format = SAMPLEFORMAT_INT},
        {.name = "signed 32-bit RGB", .photometric = PHOTOMETRIC_RGB, .bits = 32, .compression = COMPRESSION_LZW,
         .format = SAMPLEFORMAT_INT},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString path = PathOf(kind.name);
        const QImage held = Write(kind, path);
        const std::unique_ptr<RowDecoder> decoder = OpenTIFFRows(path);
        ASSERT_TRUE(decoder);
        // Size and orientation are checked against the stored values: the held pixels are never
        // turned, and only the tag says how.
        EXPECT_EQ(decoder->Size(), kind.size);
        EXPECT_EQ(decoder->Orientation(), kind.orientation);
        bool folded = false;
        const QImage reduced = Reduced(*decoder, &folded);
        EXPECT_TRUE(folded);
        // The reference is made from the held page, so loss from palette quantising or 1-bit
        // thresholding is not counted against the decoder.
        EXPECT_LT(NormalisedRMSE(reduced, ReferenceReduction(held, reduced.size())), 0.03);
        // Strip kinds with alpha must composite onto white. The flat area's centre, scaled from
        // page to reduced coordinates, must come within 3 levels of the composited colour.
        if (kind.alpha && kind.tile == 0) {
            const QRect flat = FlatArea(kind.size);
            const QPoint centre(flat.center().x() * reduced.width() / kind.size.width(),
                                flat.center().y() * reduced.height() / kind.size.height());
            const QRgb pixel = reduced.pixel(centre);
            EXPECT_NEAR(qRed(pixel), 215, 3);
            EXPECT_NEAR(qGreen(pixel), 210, 3);
            EXPECT_NEAR(qBlue(pixel), 205, 3);
        }
    }
}

TEST_F(TIFFRowsTest, CutFileShowsItsFirstHalfOnWhite)
{
    // Cut where the strip holding the middle row starts in the last plane: a pixel that lacks
    // any of its channels is paper.
    const Kind kinds[] = {
        {"grey", PHOTOMETRIC_MINISBLACK, 8, COMPRESSION_LZW, 0, false, 16},
        {"RGB planes, blue cut", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 0, true, 16},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const QString whole = PathOf("whole");
        const QImage held = Write(kind, whole);
        // libtiff writes the directory after the pixels, so without this move, cutting the file
        // would lose the directory.
        const QByteArray bytes = DirectoryFirst(Contents(whole));
        Save(PathOf("moved"), bytes);
        TIFF* tiff = TIFFOpen(QFile::encodeName(PathOf("moved")).constData(), "r");
        ASSERT_TRUE(tiff);
        // For separate RGB, plane 2 is blue, so red and green stay whole and only blue is lost
        // after the cut.
        const uint16_t lastPlane = kind.separate ? 2 : 0;
        const qint64 middle
            = qint64(TIFFGetStrileOffset(tiff, TIFFComputeStrip(tiff, uint32_t(kind.size.height() / 2), lastPlane)));
        TIFFClose(tiff);
        Save(PathOf("cut"), bytes.left(middle + 100));
        for (const char* name : {"moved", "cut"}) {
            SCOPED_TRACE(name);
            const std::unique_ptr<RowDecoder> decoder = OpenTIFFRows(PathOf(name));
            ASSERT_TRUE(decoder);
            bool folded = false;
            const QImage reduced = Reduced(*decoder, &folded);
            EXPECT_TRUE(folded);
            const QImage reference = ReferenceReduction(held, reduced.size());
            const int quarter = reduced.height() / 4;
            // Only the top and bottom quarters are compared, leaving out the band around the cut.
            const QRect top(0, 0, reduced.width(), quarter), bottom(0, reduced.height() - quarter, reduced.width(), quarter);
            EXPECT_LT(NormalisedRMSE(reduced.copy(top), reference.copy(top)), 0.03);
            QImage white(bottom.size(), QImage::Format_RGB32);
            white.fill(Qt::white);
            // strcmp is non-zero for moved, which must match the page throughout; the cut file's
            // bottom must be white paper.
            EXPECT_LT(NormalisedRMSE(reduced.copy(bottom), std::strcmp(name, "cut") ? reference.copy(bottom) : white), 0.03);
        }
    }
}

TEST_F(TIFFRowsTest, LyingHeadersNeitherCrashNorAllocateTheLie)
{
    // One strip holds the whole 200 x 100 page, so each strip tag has a single value, and
    // WithTag's one LONG replaces it whole.
    const Kind kind{"small", PHOTOMETRIC_RGB, 8, COMPRESSION_LZW, 0, false, 0, 0, {200, 100}};
    const QString path = PathOf("small");
    Write(kind, path);
    const QByteArray good = Contents(path);
    const struct
    {
        const char* name;
        int tag;
        quint32 value;
    } lies[] = {
        {"width", TIFFTAG_IMAGEWIDTH, 0x7ffffff0u},     {"height", TIFFTAG_IMAGELENGTH, 0x7ffffff0u},
        {"tall", TIFFTAG_IMAGELENGTH, 1000000},         {"wide", TIFFTAG_IMAGEWIDTH, 1000000},
        {"offset", TIFFTAG_STRIPOFFSETS, 0xfffffff0u},  {"byte count", TIFFTAG_STRIPBYTECOUNTS, 0xfffffff0u},
        {"rows per strip", TIFFTAG_ROWSPERSTRIP, 0},    {"bits", TIFFTAG_BITSPERSAMPLE, 0xffffu},
        {"samples", TIFFTAG_SAMPLESPERPIXEL, 0xffffu},
    };
    for (const auto& lie : lies) {
        SCOPED_TRACE(lie.name);
        const QString lying = PathOf(lie.name);
        Save(lying, WithTag(good, lie.tag, lie.value));
        const std::unique_ptr<RowDecoder> decoder = OpenTIFFRows(lying);
        // Refusing the file passes. A decoder that does open it must keep its working memory under
        // 64 MiB and must decode without crashing.
        if (!decoder)
            continue;
        EXPECT_LT(decoder->WorkingBytes(), 64 << 20);
        // Decoding is tried only for sizes within LargestPicturePixels. The 64-bit product keeps
        // 0x7ffffff0 by 100 from overflowing int.
        if (qint64(decoder->Size().width()) * decoder->Size().height() <= LargestPicturePixels())
            Reduced(*decoder);
    }
}

TEST_F(TIFFRowsTest, OtherFilesAreNotTIFF)
{
    QFile file(PathOf("text"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Writes only the first three bytes of a big-endian TIFF signature, too short to be a header.
    file.write("MM\0*", 3);
    file.close();
    EXPECT_FALSE(OpenTIFFRows(PathOf("text")));
    // A file that does not exist must also give no decoder.
    EXPECT_FALSE(OpenTIFFRows(PathOf("missing")));
}

} // namespace
