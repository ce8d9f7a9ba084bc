#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <tiffio.h>


#include "PageFixtures.h"
#include "PageLoaders.h"
#include "Picture.h"

namespace {

// A field of the process's status in /proc, in bytes.
qint64 StatusBytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// The child's side of MeasureFit: the pictures named in PICTURES_TO_WARM are fitted first, so
// that each decoder's code and tables are loaded, then the high-water mark of resident memory is
// reset and PICTURE_TO_MEASURE is inspected (its header read) and fitted. Prints the count, what
// the peak grew by, whether a preview came and what the inspected picture held while it waited.
void MeasureFitInThisProcess()
{
    for (const QString& small : qEnvironmentVariable("PICTURES_TO_WARM").split(QLatin1Char(';'), Qt::SkipEmptyParts))
        OpenPictureFitted(small, PreviewBox);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
    clear.close();
    const qint64 before = StatusBytes("VmRSS:");
    PictureFitter picture(qEnvironmentVariable("PICTURE_TO_MEASURE"), PreviewBox);
    const qint64 held = StatusBytes("VmRSS:") - before;
    const bool fitted = picture.Fit().has_value();
    std::printf("counted %lld grown %lld fitted %d held %lld\n", picture.DecodeBytes(),
                reset ? StatusBytes("VmHWM:") - before : -1LL, int(fitted), held);
}

struct Measure
{
    qint64 counted = 0;
    qint64 taken = -1;  // -1 when it cannot be measured
    bool fitted = false;
    qint64 held = -1;  // held between inspecting and fitting, while a page waits for its turn
};

// What fitting path for a preview counts and adds to the resident memory at its peak, measured in
// a process of its own (this test program, running only the test below), after warm fitted each
// picture of warm.
Measure MeasureFit(const QString& path, const QStringList& warm)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PICTURE_TO_MEASURE"), path);
    environment.insert(QStringLiteral("PICTURES_TO_WARM"), warm.join(QLatin1Char(';')));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=PictureMemoryTest.DISABLED_MeasureFit"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    Measure measure;
    if (!child.waitForFinished(60000))
        return measure;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() == 8 && words[0] == "counted")
            measure = {words[1].toLongLong(), words[3].toLongLong(), words[5] == "1", words[7].toLongLong()};
    }
    return measure;
}

// A page of text lines, dark on light, as large as a scan.
QImage TextPage(QSize size)
{
    QImage page(size, QImage::Format_RGB32);
    page.fill(QColor(245, 242, 235));
    QPainter painter(&page);
    QFont font = painter.font();
    font.setPixelSize(size.height() / 60);
    painter.setFont(font);
    for (int line = 1; line < 50; ++line)
        painter.drawText(size.width() / 10, line * size.height() / 50, QStringLiteral("Line %1 of a page, with some words").arg(line));
    painter.fillRect(size.width() / 2, size.height() / 2, size.width() / 4, size.height() / 8, QColor(200, 40, 40));
    return page;
}

void Save(const QImage& page, const QString& path, const char* format, int quality = -1, bool progressive = false)
{
    QImageWriter writer(path, format);
    writer.setQuality(quality);
    writer.setProgressiveScanWrite(progressive);
    ASSERT_TRUE(writer.write(page)) << path.toStdString() << ": " << writer.errorString().toStdString();
}

// A GIF of a few dozen bytes whose screen, which its decoder paints, is size; one pixel is drawn.
void SaveLargeScreenGIF(const QString& path, QSize size)
{
    const auto word = [](int value) { return QByteArray(1, char(value & 0xFF)) + char(value >> 8); };
    WriteBytes(path, "GIF89a" + word(size.width()) + word(size.height()) + QByteArray::fromHex("800000ffffff000000")
                         + "," + word(0) + word(0) + word(1) + word(1) + QByteArray::fromHex("0002024401003b"));
}

// A JPEG file whose header carries bytes of comments, in segments of 65,000.
void SaveCommentedJPEG(const QImage& page, const QString& path, int bytes)
{
    Save(page, path, "jpeg", 90);
    QByteArray segments;
    for (int left = bytes; left > 0; left -= 65000) {
        const int length = std::min(left, 65000) + 2;
        segments += QByteArray::fromHex("fffe") + char(length >> 8) + char(length & 0xFF) + QByteArray(length - 2, 'c');
    }
    WriteBytes(path, FileContents(path).insert(2, segments));
}

// A GIF whose one frame covers its screen of size and asks for the screen to be restored after
// it; one pixel is drawn.
void SaveRestoringGIF(const QString& path, QSize size)
{
    const auto word = [](int value) { return QByteArray(1, char(value & 0xFF)) + char(value >> 8); };
    WriteBytes(path, "GIF89a" + word(size.width()) + word(size.height()) + QByteArray::fromHex("800000ffffff000000")
                         + QByteArray::fromHex("21f9040c00000000") + "," + word(0) + word(0) + word(size.width())
                         + word(size.height()) + QByteArray::fromHex("0002024401003b"));
}

QByteArray dword(quint32 value)
{
    return QByteArray(1, char(value & 0xFF)) + char(value >> 8 & 0xFF) + char(value >> 16 & 0xFF) + char(value >> 24);
}

// The header of a 24-bit bitmap of size that holds no pixels.
void SaveEmptyBMP(const QString& path, QSize size)
{
    WriteBytes(path, "BM" + dword(54) + dword(0) + dword(54) + dword(40) + dword(quint32(size.width()))
                         + dword(quint32(size.height())) + QByteArray::fromHex("01001800") + QByteArray(24, '\0'));
}

// A PNG of one pixel cut in a zTXt chunk that claims bytes of text.
void SaveTextClaimingPNG(const QString& path, quint32 bytes)
{
    Save(QImage(1, 1, QImage::Format_RGB32), path, "png");
    const QByteArray length = QByteArray(1, char(bytes >> 24)) + char(bytes >> 16 & 0xFF) + char(bytes >> 8 & 0xFF) + char(bytes & 0xFF);
    WriteBytes(path, FileContents(path).left(33) + length + "zTXtComment\0\0x");
}

// An icon file whose one picture is the PNG file png.
void SavePNGIcon(const QString& png, const QString& path)
{
    const QByteArray picture = FileContents(png);
    WriteBytes(path, QByteArray("\0\0\1\0\1\0", 6) + QByteArray("\x10\x10\0\0\1\0\x20\0", 8)
                         + dword(quint32(picture.size())) + dword(22) + picture);
}

// A grey TIFF whose one strip is the JPEG file jpeg of size, as JPEG-compressed TIFF pages are.
void SaveJPEGStripTIFF(const QString& jpeg, QSize size, const QString& path)
{
    TIFF* tiff = TIFFOpen(path.toLocal8Bit().constData(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(size.height()));
    QByteArray strip = FileContents(jpeg);
    TIFFWriteRawStrip(tiff, 0, strip.data(), strip.size());
    TIFFClose(tiff);
}

} // namespace

// The memory counted for each decode (which admits pages to decoding side by side) must cover
// what the decode really takes, or pages decoded at once could pass the ceiling.
TEST(PictureMemoryTest, DecodesTakeNoMoreThanTheyCount)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // A sanitizer pads blocks, holds freed ones back and maps shadow memory: the resident memory
    // of such a build says nothing of what a decode takes.
    GTEST_SKIP() << "resident memory is not measurable in a sanitizer build";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QImage page = TextPage(QSize(4000, 6000));
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    Save(page, path("baseline.jpg"), "jpeg", 90);
    Save(page, path("progressive.jpg"), "jpeg", 90, true);
    Save(page.scaled(3000, 4000), path("lossless.webp"), "webp", 100);
    Save(page.scaled(3000, 4000), path("lossy.webp"), "webp", 80);
    QImage translucent = page.scaled(3000, 4000).convertToFormat(QImage::Format_ARGB32);
    translucent.fill(QColor(40, 80, 160, 128));
    Save(translucent, path("alpha.webp"), "webp", 80);
    Save(page.convertToFormat(QImage::Format_Grayscale8), path("grey.pgm"), "pgm");
    Save(page, path("colour.ppm"), "ppm");
    SaveLargeScreenGIF(path("screen.gif"), QSize(4000, 4000));
    Save(page.convertToFormat(QImage::Format_Grayscale8), path("grey.tif"), "tiff");
    Save(page.convertToFormat(QImage::Format_RGB888), path("colour.png"), "png");
    Save(page, path("colour.bmp"), "bmp");
    const QString pdf = WritePdfPage(dir.path(), QStringLiteral("letter.pdf"), QStringLiteral("A letter"));

    QStringList warm;
    for (const char* format : {"jpg", "webp", "pgm", "tif", "png", "bmp"}) {
        warm << dir.filePath(QStringLiteral("small.") + QString::fromLatin1(format));
        Save(TextPage(QSize(40, 60)), warm.back(), format);
    }
    warm << pdf;

    // Files that claim far more than they hold: a bitmap 1 x 2^24 and one 2^22 x 16 pixels, a PNG
    // whose text chunk claims 100 MB, alone and in an icon; a JPEG with 3 MB of comments, a GIF
    // that restores its screen, a TIFF whose strip is a progressive JPEG. Each takes what its
    // decoder counts, or nothing.
    SaveEmptyBMP(path("tall.bmp"), QSize(1, 1 << 24));
    SaveEmptyBMP(path("wide.bmp"), QSize(1 << 22, 16));
    SaveTextClaimingPNG(path("text.png"), 100000000);
    SavePNGIcon(path("text.png"), path("text.ico"));
    const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
    Save(grey, path("grey-progressive.jpg"), "jpeg", 90, true);
    SaveJPEGStripTIFF(path("grey-progressive.jpg"), grey.size(), path("progressive.tif"));
    SaveCommentedJPEG(page.scaled(1000, 1500), path("comments.jpg"), 3000000);
    SaveRestoringGIF(path("restoring.gif"), QSize(4000, 4000));
    Save(page.convertToFormat(QImage::Format_Mono), path("bilevel.pbm"), "pbm");

    // What a process may add around a decode that no count can foresee: pages of code and of the
    // allocator's own bookkeeping.
    constexpr qint64 Slack = 4 << 20;
    struct Case { QString file; bool previewed; };
    const Case cases[] = {{path("baseline.jpg"), true},    {path("progressive.jpg"), true}, {path("lossless.webp"), true},
                          {path("lossy.webp"), true},      {path("alpha.webp"), true},      {path("grey.pgm"), true},
                          {path("colour.ppm"), true},      {path("screen.gif"), true},      {path("grey.tif"), true},
                          {path("colour.png"), true},      {path("colour.bmp"), true},      {pdf, true},
                          {path("bilevel.pbm"), true},     {path("comments.jpg"), true},    {path("restoring.gif"), true},
                          {path("progressive.tif"), true}, {path("tall.bmp"), false},       {path("wide.bmp"), false},
                          {path("text.png"), false},       {path("text.ico"), false}};
    for (const Case& c : cases) {
        const Measure measure = MeasureFit(c.file, warm);
        std::printf("%s: counted %.1f MiB, taken %.1f MiB\n", qPrintable(QFileInfo(c.file).fileName()),
                    measure.counted / 1048576.0, measure.taken / 1048576.0);
        EXPECT_GE(measure.taken, 0) << c.file.toStdString();
        EXPECT_LE(measure.taken, measure.counted + Slack) << c.file.toStdString();
        EXPECT_TRUE(measure.held >= 0 && measure.held <= Slack) << c.file.toStdString();
        if (c.previewed)
            EXPECT_TRUE(measure.counted > 0 && measure.fitted) << c.file.toStdString();
    }
}

// Run by DecodesTakeNoMoreThanTheyCount in a process of its own.
TEST(PictureMemoryTest, DISABLED_MeasureFit)
{
    MeasureFitInThisProcess();
}
