/*
 * Drives SubDBCreateNew end to end on an ImportSession filled with import rows, then reads the
 * created file back with RawQuery to check its Item and Scan rows. The tests also check the
 * messages the scripted UI collected and the progress and status values RecordingControls saw. The
 * fixture owns temporary folders for the database and the pages, a scoped scripted UI that takes
 * every message and yield, and a Watchdog for runs that hang. Tests cover field cleaning, derived
 * dates and search text, marked rows, empty page pieces, undecodable pages, a memory ceiling,
 * previews made ahead, waits that must turn the event loop, and failed runs that must commit
 * nothing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "DatabaseCreator.h"
#include "DateTime.h"
#include "ImportSession.h"
#include "ItemWriter.h"
#include "Numbers.h"
#include "PageFixtures.h"
#include "PageLoaders.h"
#include "Picture.h"
#include "PreviewPipeline.h"
#include "RawSqlite.h"
#include "ScriptedUIServices.h"
#include "Text.h"
#include "TurnGate.h"
#include "Watchdog.h"
#include "WorkAhead.h"

namespace {

// Controls that remember every value they were given, and can act when the progress bar is
// shown (the writer's first step), for example to lower the database's length limit.
class RecordingControls : public StoredControls
{
public:
    // Each override lets the base keep the value first, so the tests can read progressVisible and
    // statusText afterwards. It then records the value, and onShown runs once the writer has
    // opened session.db.
    void SetProgressVisible(bool visible) override
    {
        StoredControls::SetProgressVisible(visible);
        visibility.push_back(visible);
        if (visible && onShown)
            onShown();
    }
    void SetProgressValue(int value) override
    {
        StoredControls::SetProgressValue(value);
        values.push_back(value);
    }
    void SetStatusText(const QString& text) override
    {
        StoredControls::SetStatusText(text);
        statusTexts << text;
    }

    std::vector<bool> visibility;
    std::vector<int> values;
    QStringList statusTexts;
    std::function<void()> onShown;
};

// One import row as the readers fill it.
struct RowData
{
    // Columns 1, 2, 3, 11 and the code, which Add also puts into column 12.
    QString code, category, supplier, reference, sqlDate;
    double amount = 0;
    QString currency;
    bool warranty = false;
    QString months;
    QStringList paths;     // column 10, joined by ";"
    QStringList fileNames; // column 13
    QString types;         // column 14
    QString errorMark;     // column 20
};

QString Success(const QString& name)
{
    // The message expected after every successful creation, naming the database.
    return QStringLiteral("The new Database <") + name + QStringLiteral("> was created successfully.") + EndOfLine
           + QStringLiteral("You can now use this DB in Quorin Vellumix.");
}

// "type:value" of every column of a query's rows, blobs by their size.
QStringList Described(const std::vector<RawRow>& rows)
{
    // A null cell comes out as "null:", so absent values are told apart from empty text.
    QStringList described;
    for (const RawRow& row : rows) {
        QStringList cells;
        for (const RawValue& value : row)
            cells << value.type + QLatin1Char(':')
                         + (value.type == QLatin1String("blob") ? QString::number(value.bytes.size()) : value.Text());
        described << cells.join(QLatin1String(" | "));
    }
    return described;
}

class ItemWriterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(databases.isValid() && pages.isValid());
        // Every creation writes Import.vellumixdb into this folder.
        session.DBPath = FolderItem(databases.path());
    }

    // Fills the columns the writer reads. The amount is formatted with grouping and two decimals,
    // and the lists are joined with ";". Columns 4 and 9 stay unset.
    void Add(const RowData& data)
    {
        ImportList& list = session.ListData;
        list.AddRow(data.code);
        const int row = list.LastIndex();
        list.SetCell(row, 1, data.category);
        list.SetCell(row, 2, data.supplier);
        list.SetCell(row, 3, data.reference);
        list.SetCell(row, 5, Format(data.amount, QStringLiteral("-###,###.00")));
        list.SetCell(row, 6, data.currency);
        list.SetCellCheck(row, 7, data.warranty);
        list.SetCell(row, 8, data.months);
        list.SetCell(row, 10, data.paths.join(u';'));
        list.SetCell(row, 11, data.sqlDate);
        list.SetCell(row, 12, data.code);
        list.SetCell(row, 13, data.fileNames.join(u';'));
        list.SetCell(row, 14, data.types);
        list.SetCell(row, 20, data.errorMark);
    }

    // Creates the database through the creator (which runs the writer) and closes it, so what is
    // read back is what another application would find in the file.
    void Create()
    {
        SubDBCreateNew(session, QStringLiteral("Import"));
        // Dropping the connection closes the file before RawQuery opens it separately.
        session.db.reset();
    }

    std::vector<RawRow> Query(const char* sql) const
    {
        return RawQuery(QDir(databases.path()).filePath(QStringLiteral("Import.vellumixdb")), QString::fromLatin1(sql));
    }

    QString Pdf(const QString& name) { return WritePdfPage(pages.path(), name, name); }
    QString Picture(const QString& name, QSize size, const char* format)
    {
        return WritePicturePage(pages.path(), name, size, format);
    }
    const QStringList& Messages() const { return ui.services.messages; }

    // Every run makes its previews on worker threads: a deadlock among them fails at once.
    Watchdog watchdog;
    QTemporaryDir databases;
    QTemporaryDir pages;
    // Installed for the whole test and uninstalled after the members below it are destroyed.
    ScopedScriptedUI ui;
    RecordingControls controls;
    // session keeps a reference to controls, which is why controls is declared before it.
    ImportSession session{controls};
};

TEST_F(ItemWriterTest, CsvRowsBecomeItemsWithTheirPages)
{
    const QString invoice = Pdf(QStringLiteral("Rechnung.pdf"));
    const QString scan = Picture(QStringLiteral("Beleg.jpg"), QSize(2480, 3508), "JPEG");
    const QString png = Picture(QStringLiteral("a.png"), QSize(1000, 500), "PNG");
    const QString tiff = Picture(QStringLiteral("b.tif"), QSize(100, 100), "TIFF");
    const QString wide = Picture(QStringLiteral("c.jpg"), QSize(3000, 2000), "JPEG");

    // The second row is marked in column 20 and writes no item. The third has line breaks in its
    // category and currency and "|" in its supplier.
    Add({"IN", "Auto", "Garage M\u00FCller", "R-17", "2015-11-20", 120.0, "EUR", true, "3", {invoice, scan},
         {"Rechnung.pdf", "Beleg.jpg"}, "application/pdf;image/jpeg", ""});
    Add({"IN", "Marked", "Nobody", "R-0", "2015-11-21", 1.0, "EUR", false, "0", {png}, {"a.png"}, "image/png", "X"});
    Add({"WA", "Haus\r\nGarten", "Bau|Markt", "", "2015-03-31", 1234.5, "CH\nF", false, "12", {png, tiff, wide},
         {"a.png", "b.tif", "c.jpg"}, "image/png;image/tiff;image/jpeg", ""});
    Add({"RE", "Essen", "L'Or\u00E9al", "Quittung", "2015-01-31", -7.25, "USD", true, "1.5", {tiff}, {"b.tif"},
         "image/tiff", ""});
    Add({"DO", "Vertrag", "Bank", "K-1", "2016-02-29", 0.0, "EUR", false, "0", {}, {}, "", ""});
    // Three months before 0001-03-01 falls before year 1, so WRDate stays null.
    Add({"WA", "Alt", "Archiv", "A-1", "0001-03-01", 0.0, "EUR", true, "-3", {}, {}, "", ""}); // ends before year 1

    // SQL date-time strings compare as text in time order, so these bracket SaveDate.
    const QString before = Date().SQLDateTime();
    Create();
    const QString after = Date().SQLDateTime();
    EXPECT_EQ(Messages(), QStringList{Success(QStringLiteral("Import"))});

    const auto items = Query("SELECT ID, Typ, Category, Name, Info, ItemDate, Amount, Currency, Warranty, "
                             "WarrantyTime, WRDate, ContractTyp, ContractDate, ToDel, Detail, Search, Tags "
                             "FROM Item ORDER BY ID");
    // WRDate is ItemDate plus the months whatever the warranty flag. For example, 2015-11-20 plus
    // 3 is 2016-02-20, and 2015-01-31 plus "1.5" gives WarrantyTime 1 and the month end
    // 2015-02-28. Line breaks become spaces. Search joins the lower-cased fields with "|",
    // dropping accents and apostrophes and writing the amount without trailing zeros.
    const QStringList expected = {
        "integer:1 | text:IN | text:Auto | text:Garage M\u00FCller | text:R-17 | text:2015-11-20 | real:120.0 | "
        "text:EUR | integer:1 | integer:3 | text:2016-02-20 | integer:0 | null: | integer:0 | text: | "
        "text:auto|garage muller|r-17|2015-11-20|120|eur| | null:",
        "integer:2 | text:WA | text:Haus  Garten | text:Bau|Markt | text: | text:2015-03-31 | real:1234.5 | "
        "text:CH F | integer:0 | integer:12 | text:2016-03-31 | integer:0 | null: | integer:0 | text: | "
        "text:haus  garten|bau|markt||2015-03-31|1234.5|ch f| | null:",
        "integer:3 | text:RE | text:Essen | text:L'Or\u00E9al | text:Quittung | text:2015-01-31 | real:-7.25 | "
        "text:USD | integer:1 | integer:1 | text:2015-02-28 | integer:0 | null: | integer:0 | text: | "
        "text:essen|loreal|quittung|2015-01-31|-7.25|usd| | null:",
        "integer:4 | text:DO | text:Vertrag | text:Bank | text:K-1 | text:2016-02-29 | real:0.0 | "
        "text:EUR | integer:0 | integer:0 | text:2016-02-29 | integer:0 | null: | integer:0 | text: | "
        "text:vertrag|bank|k-1|2016-02-29|0|eur| | null:",
        "integer:5 | text:WA | text:Alt | text:Archiv | text:A-1 | text:0001-03-01 | real:0.0 | "
        "text:EUR | integer:1 | integer:-3 | null: | integer:0 | null: | integer:0 | text: | "
        "text:alt|archiv|a-1|0001-03-01|0|eur| | null:",
    };
    EXPECT_EQ(Described(items), expected);

    // One import start for the whole run.
    const auto saveDates = Query("SELECT DISTINCT SaveDate, typeof(SaveDate) FROM Item");
    ASSERT_EQ(saveDates.size(), 1u);
    EXPECT_EQ(saveDates[0][1].Text(), QStringLiteral("text"));
    EXPECT_GE(saveDates[0][0].Text(), before);
    EXPECT_LE(saveDates[0][0].Text(), after);

    // The marked row's page is not stored, and ItemID follows the written items, so the third
    // row's pages belong to item 2.
    const auto scans = Query("SELECT ItemID, typeof(ItemID), Page, typeof(Page), Typ, FileName, typeof(Preview), "
                             "typeof(Image), Image, Preview FROM Scan ORDER BY rowid");
    const struct
    {
        int itemID, page;
        QString types, fileName, path;
        QSize preview;
    } expectedScans[] = {
        {1, 1, "application/pdf;image/jpeg", "Rechnung.pdf", invoice, QSize()},
        {1, 2, "application/pdf;image/jpeg", "Beleg.jpg", scan, QSize(367, 520)},
        {2, 1, "image/png;image/tiff;image/jpeg", "a.png", png, QSize(380, 190)},
        {2, 2, "image/png;image/tiff;image/jpeg", "b.tif", tiff, QSize(100, 100)},
        {2, 3, "image/png;image/tiff;image/jpeg", "c.jpg", wide, QSize(380, 253)},
        {3, 1, "image/tiff", "b.tif", tiff, QSize(100, 100)},
    };
    ASSERT_EQ(scans.size(), std::size(expectedScans));
    for (size_t i = 0; i < scans.size(); ++i) {
        const auto& row = scans[i];
        const auto& want = expectedScans[i];
        SCOPED_TRACE(want.fileName.toStdString());
        EXPECT_EQ(row[0].Text().toInt(), want.itemID);
        EXPECT_EQ(row[1].Text(), QStringLiteral("integer"));
        EXPECT_EQ(row[2].Text().toInt(), want.page);
        EXPECT_EQ(row[3].Text(), QStringLiteral("integer"));
        EXPECT_EQ(row[4].Text(), want.types);
        EXPECT_EQ(row[5].Text(), want.fileName);
        EXPECT_EQ(row[6].Text(), QStringLiteral("blob"));
        EXPECT_EQ(row[7].Text(), QStringLiteral("blob"));
        // The page file is stored byte for byte.
        EXPECT_TRUE(row[8].bytes == FileContents(want.path)) << "image bytes differ";
        const QImage preview = QImage::fromData(row[9].bytes, "JPEG");
        ASSERT_FALSE(preview.isNull());
        if (want.preview.isValid())
            EXPECT_EQ(preview.size(), want.preview);
        else
            EXPECT_TRUE(preview.width() <= 380 && preview.height() <= 520);
    }

    // Progress for every row, marked ones included; the status line names each written row and
    // ends empty; a yield per page and per row at least, and more while it waits for a worker.
    EXPECT_EQ(controls.values, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(controls.progressMaximum, 6);
    EXPECT_EQ(controls.visibility, (std::vector<bool>{true, false}));
    EXPECT_EQ(controls.statusTexts,
              (QStringList{"IN/Auto/Garage M\u00FCller/Rechnung.pdf;Beleg.jpg", "WA/Haus\r\nGarten/Bau|Markt/a.png;b.tif;c.jpg",
                           "RE/Essen/L'Or\u00E9al/b.tif", "DO/Vertrag/Bank/", "WA/Alt/Archiv/", ""}));
    EXPECT_GE(ui.services.yields, 6 + 6);
}

TEST_F(ItemWriterTest, FolderTreeRowsTakeThePopupCurrencyAndNoWarranty)
{
    // Folder-tree mode takes the currency from the controls instead of the row's USD, and drops
    // the row's warranty and months.
    controls.importMode = 1;
    controls.currency = QStringLiteral("CHF");
    const QString page = Picture(QStringLiteral("p.png"), QSize(760, 1040), "PNG");
    Add({"RE", "Lebensmittel", "Markt", "p.png", "2016-05-04", 0.0, "USD", true, "24", {page}, {"p.png"},
         "image/png", ""});
    Create();

    EXPECT_EQ(Messages(), QStringList{Success(QStringLiteral("Import"))});
    EXPECT_EQ(Described(Query("SELECT Currency, Warranty, WarrantyTime, WRDate, Search FROM Item")),
              QStringList{"text:CHF | integer:0 | integer:0 | null: | text:lebensmittel|markt|p.png|2016-05-04|0|chf|"});
    const auto scans = Query("SELECT Page, FileName, Image, Preview FROM Scan");
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_TRUE(scans[0][2].bytes == FileContents(page));
    // 760 by 1040 halves exactly to the 380 by 520 box.
    EXPECT_EQ(QImage::fromData(scans[0][3].bytes, "JPEG").size(), QSize(380, 520));
}

TEST_F(ItemWriterTest, MarkedRowsOnlyAdvanceTheProgress)
{
    // Both rows are marked, one with an error text in place of file names, the other in its
    // supplier.
    Add({"IN", "A", "B", "C", "2015-01-01", 1.0, "EUR", false, "0", {}, {"*** Error in file path"}, "", "X"});
    Add({"IN", "A", "Error", "C", "2015-01-01", 1.0, "EUR", false, "0", {}, {}, "", "X"});
    TurnGate gate(ui.services);
    {
        // Commits that wait for the loop to turn: those turns are the waits', not the loop's.
        const CommitHook slowCommits([&] { gate.Pass(); });
        Create();
    }
    EXPECT_EQ(Messages(), QStringList{Success(QStringLiteral("Import"))});
    EXPECT_TRUE(Query("SELECT * FROM Item").empty());
    EXPECT_EQ(controls.values, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(controls.statusTexts, QStringList{""});
    // One yield per marked row. The gate's turns during the commits must not add to this count.
    EXPECT_EQ(ui.services.yields, 2);
}

// A trailing or doubled ";" in the page list writes no page; pages stay numbered 1, 2, ... and
// each keeps the file name of its own piece.
TEST_F(ItemWriterTest, EmptyPiecesOfThePageListWriteNoPage)
{
    const QString first = Picture(QStringLiteral("first.png"), QSize(50, 80), "PNG");
    const QString second = Pdf(QStringLiteral("second.pdf"));
    // The empty pieces in both lists are skipped, and each remaining piece keeps its own file
    // name.
    Add({"IN", "A", "B", "C", "2015-01-01", 1.0, "EUR", false, "0", {first, "", second, ""},
         {"first.png", "", "second.pdf", ""}, "image/png;application/pdf", ""});
    Create();

    EXPECT_EQ(Messages(), QStringList{Success(QStringLiteral("Import"))});
    const auto scans = Query("SELECT Page, FileName, Image FROM Scan ORDER BY rowid");
    ASSERT_EQ(scans.size(), 2u);
    EXPECT_EQ(scans[0][0].Text() + scans[0][1].Text(), QStringLiteral("1first.png"));
    EXPECT_EQ(scans[1][0].Text() + scans[1][1].Text(), QStringLiteral("2second.pdf"));
    EXPECT_TRUE(scans[0][2].bytes == FileContents(first));
    EXPECT_TRUE(scans[1][2].bytes == FileContents(second));
}

TEST_F(ItemWriterTest, UndecodablePageIsStoredWithAnEmptyPreview)
{
    // A 20-byte text file and an empty file. Each gives one preview message and a zero-length
    // Preview blob, while Image keeps its 20 or 0 bytes.
    const QString notAPicture = WriteBytes(pages.path(), QStringLiteral("broken.jpg"), "not a picture at all");
    const QString empty = WriteBytes(pages.path(), QStringLiteral("empty.png"), QByteArray());
    Add({"IN", "A", "B", "C", "2015-01-01", 1.0, "EUR", false, "0", {notAPicture, empty},
         {"broken.jpg", "empty.png"}, "image/jpeg;image/png", ""});
    Create();

    EXPECT_EQ(Messages(), (QStringList{"Error creating preview!", "Error creating preview!", Success("Import")}));
    EXPECT_EQ(Described(Query("SELECT Page, typeof(Preview), length(Preview), Image FROM Scan ORDER BY rowid")),
              (QStringList{"integer:1 | text:blob | integer:0 | blob:20", "integer:2 | text:blob | integer:0 | blob:0"}));
}

// On a machine with a small memory ceiling large scans still get their previews: they are read in
// rows, so a page whose decoded pixels alone would pass the ceiling takes a few rows' memory.
TEST_F(ItemWriterTest, LargeScansGetPreviewsUnderASmallCeiling)
{
    struct CeilingSet
    {
        // Reset to 0 on leaving scope, even when an assertion returns early.
        CeilingSet() { SetPictureMemoryCeiling(48LL << 20); }
        ~CeilingSet() { SetPictureMemoryCeiling(0); }
    } ceiling;
    // Flat pages with one dark block compress to little; decoded whole, a grey one would take
    // 23 MiB, a colour one 92 MiB, twice the ceiling.
    const auto write = [&](const char* name, QImage::Format format, const char* writerFormat) {
        // 4000 by 6000 pixels reduce to 346 by 520. The 1000-pixel black block becomes about 86
        // pixels, so (10, 10) is dark and (300, 400) white.
        QImage page(4000, 6000, format);
        page.fill(Qt::white);
        QPainter(&page).fillRect(0, 0, 1000, 1000, Qt::black);
        const QString path = QDir(pages.path()).filePath(QString::fromLatin1(name));
        QImageWriter writer(path, writerFormat);
        writer.setCompression(1);
        EXPECT_TRUE(writer.write(page)) << name;
        return path;
    };
    const QStringList paths{write("grey.tif", QImage::Format_Grayscale8, "tiff"),
                            write("grey.png", QImage::Format_Grayscale8, "png"),
                            write("colour.tif", QImage::Format_RGB888, "tiff")};
    Add({"IN", "A", "B", "C", "2015-01-01", 1.0, "EUR", false, "0", paths, {"grey.tif", "grey.png", "colour.tif"},
         "image/tiff;image/png;image/tiff", ""});
    Create();

    EXPECT_EQ(Messages(), (QStringList{Success("Import")}));
    const std::vector<RawRow> scans = Query("SELECT Preview, Image FROM Scan ORDER BY Page");
    ASSERT_EQ(scans.size(), 3u);
    for (int page = 0; page < 3; ++page) {
        const QImage preview = QImage::fromData(scans[page][0].bytes, "JPEG");
        EXPECT_EQ(preview.size(), QSize(346, 520)) << page;
        EXPECT_LT(qGray(preview.pixel(10, 10)), 128) << page;
        EXPECT_GT(qGray(preview.pixel(300, 400)), 240) << page;
    }
    for (int page = 0; page < 3; ++page)
        EXPECT_TRUE(scans[page][1].bytes == FileContents(paths[page])) << page;
}

// Previews are made ahead on worker threads; the file must be the same, row for row and byte for
// byte, as one whose previews were made one page at a time when each page was written.
TEST_F(ItemWriterTest, PagesMadeAheadStoreWhatOnePageAtATimeStores)
{
    const QString greyPng = QDir(pages.path()).filePath(QStringLiteral("grey.png"));
    const QString greyTiff = QDir(pages.path()).filePath(QStringLiteral("grey.tif"));
    // Grey pages at 230 with a darker line every 40 rows, saved once as PNG and once as TIFF.
    for (const QString& path : {greyPng, greyTiff}) {
        QImage grey = QImage(QSize(1600, 2200), QImage::Format_Grayscale8);
        grey.fill(230);
        for (int y = 0; y < grey.height(); y += 40)
            std::fill_n(grey.scanLine(y), grey.width(), uchar(y % 200));
        ASSERT_TRUE(grey.save(path));
    }
    const QStringList kinds = {
        Picture(QStringLiteral("scan.jpg"), QSize(1240, 1754), "JPEG"),
        greyPng,
        Pdf(QStringLiteral("letter.pdf")),
        greyTiff,
        Picture(QStringLiteral("colour.png"), QSize(900, 1300), "PNG"),
        WriteBytes(pages.path(), QStringLiteral("broken.jpg"), "not a picture"),
        Picture(QStringLiteral("small.bmp"), QSize(64, 48), "BMP"),
    };
    QStringList paths;
    // Since 5 and 7 share no factor, page * 5 % 7 cycles through all seven kinds, 60 pages in 20
    // rows of three.
    for (int page = 0; page < 60; ++page)
        paths << kinds[page * 5 % kinds.size()];
    for (qsizetype first = 0; first < paths.size(); first += 3)
        Add({"IN", "A", "B", QString::number(first), "2015-01-01", 1.0, "EUR", false, "0", paths.mid(first, 3),
             paths.mid(first, 3), "image/any", ""});
    Create();
    ASSERT_EQ(Messages().back(), Success("Import"));

    const std::vector<RawRow> stored = Query("SELECT ItemID, Page, Preview, Image FROM Scan ORDER BY rowid");
    ASSERT_EQ(stored.size(), size_t(paths.size()));
    for (qsizetype page = 0; page < paths.size(); ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(stored[size_t(page)][0].Text(), QString::number(page / 3 + 1));
        EXPECT_EQ(stored[size_t(page)][1].Text(), QString::number(page % 3 + 1));
        // Compared with a preview made alone for the same path. The broken file gives the empty
        // array.
        EXPECT_EQ(stored[size_t(page)][2].bytes, MakePreview(paths[page]).value_or(QByteArray()));
        EXPECT_EQ(stored[size_t(page)][3].bytes, FileContents(paths[page]));
    }
}

// Holds every thread of a pool until it is destroyed: work started on the pool meanwhile waits.
class HeldPool
{
public:
    // Starts one task per pool thread, and each blocks until released, so the pool has no free
    // thread meanwhile.
    explicit HeldPool(QThreadPool& pool) : mHolding(pool.maxThreadCount())
    {
        for (int thread = 0; thread < mHolding; ++thread)
            pool.start([this] {
                std::unique_lock lock(mMutex);
                mChanged.wait(lock, [this] { return mReleased; });
                --mHolding;
                mChanged.notify_all();
            });
    }
    // Releases the tasks and waits until every one has counted down, so none still uses this
    // object after it is destroyed.
    ~HeldPool()
    {
        std::unique_lock lock(mMutex);
        mReleased = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mHolding == 0; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mHolding;
    bool mReleased = false;
};

// Every wait of the main thread lets the event loop turn, so the window keeps painting: each wait
// is given work that cannot finish until the loop has turned a few times, so a wait that blocks
// instead hangs and the watchdog stops the test.
TEST_F(ItemWriterTest, TheWindowPaintsThroughEveryWait)
{
    std::vector<QString> gated;
    for (int page = 0; page < 4; ++page)
        gated.push_back(WriteGatedPage(pages.path(), QStringLiteral("gated%1.page").arg(page)));
    // Used as the expected preview of every gated page.
    const std::optional<QByteArray> preview = MakePreview(gated.front()); // no gate yet: made at once
    ASSERT_TRUE(preview);
    // Enough pages to hold every worker thread there is while they wait for room.
    const QString page = Picture(QStringLiteral("page.png"), QSize(1000, 1400), "PNG");
    // One more copy of the page than the machine's ideal thread count.
    const std::vector<QString> waiting(size_t(QThread::idealThreadCount()) + 1, page);
    Add({"IN", "A", "B", "C", "2015-01-01", 1.0, "EUR", false, "0", {}, {}, "", ""});

    TurnGate gate(ui.services);
    // Each case runs as its own watchdog step, so a hang names the wait that blocked.
    struct Case { const char* wait; std::function<void()> run; };
    const Case cases[] = {
        {"the commits of the creation and the final one", [&] {
             const CommitHook slowCommits([&] { gate.Pass(); });
             Create();
         }},
        {"work run off the main thread", [&] { RunWhileYielding([&] { gate.Pass(); }); }},
        {"reading ahead, while the previews of a run wait for room", [&] {
             // held is only constructed, never asked for a page. The reading started next passes
             // the gate, so Take returns 1 only if its wait lets the loop turn.
             const PreviewPipeline held(waiting, 1);
             WorkAhead<int> reading;
             reading.Start([&] {
                 gate.Pass();
                 return 1;
             });
             EXPECT_EQ(reading.Take(), 1);
         }},
        {"previews made ahead", [&] {
             // Pages taken in order must each match the preview made without a gate.
             PreviewPipeline previews(gated, 1);
             for (const QString& path : gated)
                 EXPECT_EQ(previews.Next(path), preview);
         }},
        {"a run that stops while a page is decoded", [&] {
             // The pipeline is destroyed once the gate reports a wait, so its teardown waits on a
             // page still being decoded.
             const PreviewPipeline stopped(gated);
             gate.AwaitWaiting();
         }},
        {"pages out of turn, while the global pool is held", [&] {
             // With every global pool thread held and pages asked for last first, the previews
             // must still arrive.
             const HeldPool held(*QThreadPool::globalInstance());
             PreviewPipeline previews(gated, 1);
             for (auto path = gated.rbegin(); path != gated.rend(); ++path)
                 EXPECT_EQ(previews.Next(*path), preview);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        watchdog.Doing(c.wait);
        c.run();
    }
    // Only the first case creates a database, so one success message and one item.
    EXPECT_EQ(Messages(), QStringList{Success(QStringLiteral("Import"))});
    EXPECT_EQ(Query("SELECT ID FROM Item").size(), 1u);
}

// Any failure of the run is shown once, as the last error text, instead of the success message;
// nothing of the run is committed, while the settings rows and the books stay.
TEST_F(ItemWriterTest, FailedRunsCommitNothing)
{
    const QString good = Picture(QStringLiteral("good.png"), QSize(8, 8), "PNG");
    const QString big = Picture(QStringLiteral("big.jpg"), QSize(600, 800), "JPEG");
    const QString pdf = Pdf(QStringLiteral("text.pdf"));
    const QString gone = Picture(QStringLiteral("gone.png"), QSize(8, 8), "PNG");
    // A folder named like a picture, so the page path exists but names no file.
    QDir(pages.path()).mkdir(QStringLiteral("folder.png"));
    const QString folderPage = QDir(pages.path()).filePath(QStringLiteral("folder.png"));

    // A limit that lets the PDF file and the small picture in but not the PDF's preview, so a
    // first page fails while the second page of the same row succeeds.
    const long long pdfPreview = MakePreview(pdf).value_or(QByteArray()).size();
    // The limit is 100 more than the largest of the PDF, the small picture, its preview and 300,
    // so the PDF preview alone exceeds it.
    const long long smallLimit = std::max<long long>({FileContents(pdf).size(), FileContents(good).size(),
                                                      MakePreview(good).value_or(QByteArray()).size(), 300}) + 100;
    ASSERT_GT(pdfPreview, smallLimit) << "the PDF preview must be larger than its file";

    // Ten characters past the limit, so the item insert fails on its category.
    const QString tooLong(qsizetype(smallLimit) + 10, QLatin1Char('c'));
    const RowData plain{"IN", "A", "B", "C", "2015-01-01", 1.0, "EUR", false, "0", {good}, {"good.png"}, "image/png", ""};
    auto withPages = [&](QStringList paths) {
        RowData row = plain;
        row.fileNames = paths;
        row.paths = paths;
        return row;
    };
    auto withCategory = [&](const QString& category) {
        RowData row = withPages({});
        row.category = category;
        return row;
    };

    const struct
    {
        const char* name;
        std::vector<RowData> rows;
        long long lengthLimit; // 0: the engine's default
        QString messagePart;
        int previewMessages; // pages whose preview could not be made, each reported when met
        // A TEMP trigger belongs to the connection that creates it, so it refuses inserts only
        // during this run.
        const char* trigger = nullptr; // made before the run, to make an insert fail after a good prepare
    } cases[] = {
        {"page file deleted before the run", {plain, withPages({good, gone}), plain}, 0, gone, 1},
        {"page path names a folder", {withPages({folderPage, good})}, 0, folderPage, 1},
        {"page file larger than the length limit", {withPages({big})}, smallLimit, big, 0},
        {"page insert fails before a later page succeeds", {withPages({pdf, good})}, smallLimit, "Preview", 0},
        {"item insert fails, later rows succeed", {withCategory(tooLong), plain, plain}, smallLimit,
         "Category", 0},
        {"last error wins", {withPages({gone}), withCategory(tooLong)}, smallLimit, "Category", 1},
        {"page insert refused by the engine", {withPages({good, pdf}), plain}, 0, "refused by a trigger", 0,
         "CREATE TEMP TRIGGER Refuse BEFORE INSERT ON Scan WHEN NEW.Page = 2 "
         "BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END"},
        {"item insert refused by the engine", {plain, withCategory("refuse"), plain}, 0, "refused by a trigger", 0,
         "CREATE TEMP TRIGGER Refuse BEFORE INSERT ON Item WHEN NEW.Category = 'refuse' "
         "BEGIN SELECT RAISE(ABORT, 'refused by a trigger'); END"},
    };
    // Removed after the case table captured its path, so the rows name a file that no longer
    // exists.
    QFile::remove(gone);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so each run creates a new database.
        QTemporaryDir own;
        session.DBPath = FolderItem(own.path());
        session.ListData.DeleteAllRows();
        for (const RowData& row : c.rows)
            Add(row);
        ui.services.Reset();
        // Assigning a new value keeps the object that session refers to while clearing what the
        // previous case recorded.
        controls = RecordingControls();
        // Runs when the progress bar is shown, when session.db is already open, so the limit and
        // the trigger apply to this run's connection.
        controls.onShown = [&] {
            if (c.lengthLimit)
                session.db->SetLengthLimit(c.lengthLimit);
            if (c.trigger)
                session.db->SQLExecute(QString::fromLatin1(c.trigger));
        };

        SubDBCreateNew(session, QStringLiteral("Import"));
        session.db.reset();

        // The preview errors met along the way, then exactly one final "Error: " message in place
        // of the success text.
        ASSERT_EQ(Messages().size(), c.previewMessages + 1) << Messages().join(" / ").toStdString();
        EXPECT_EQ(Messages().mid(0, c.previewMessages),
                  QStringList(qsizetype(c.previewMessages), QStringLiteral("Error creating preview!")));
        EXPECT_TRUE(Messages().back().startsWith(QStringLiteral("Error: "))) << Messages().back().toStdString();
        EXPECT_TRUE(Messages().back().contains(c.messagePart)) << Messages().back().toStdString();
        EXPECT_EQ(controls.statusText, QString());
        EXPECT_FALSE(controls.progressVisible);

        const QString file = QDir(own.path()).filePath(QStringLiteral("Import.vellumixdb"));
        // The two Config rows and five Book rows the creator writes survive a failed run, and Item
        // and Scan stay empty.
        EXPECT_EQ(RawQuery(file, "SELECT Name FROM Config").size(), 2u);
        EXPECT_EQ(RawQuery(file, "SELECT ID FROM Book").size(), 5u);
        EXPECT_TRUE(RawQuery(file, "SELECT ID FROM Item").empty());
        EXPECT_TRUE(RawQuery(file, "SELECT ItemID FROM Scan").empty());
    }
}

TEST(SubCleanFieldTest, LineBreaksBecomeSpaces)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"a\r\nb", "a  b"}, {"a\rb\nc", "a b c"}, {"\n\n", "  "}, {"a\tb", "a\tb"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SubCleanField(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

} // namespace
