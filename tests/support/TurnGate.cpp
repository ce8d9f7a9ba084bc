/*
 * Provides a test picture format whose decoding blocks at the living TurnGate, and the gate that
 * lets it go once the main thread has yielded a set number of times. A page file is only the
 * marker bytes. The statically imported plugin recognises them, and its handler's read calls Pass
 * on whatever gate livingGate points to before it yields a white 40 x 30 picture. The gate wraps
 * the services' onYield so that each yield counts a turn under its mutex, and Pass waits on the
 * condition variable until enough turns have passed. A gate must exist before such a page is read
 * and must outlive that read.
 */
#include "TurnGate.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QtPlugin>

#include <atomic>

#include "ScriptedUIServices.h"

namespace {

const QByteArray Magic = "GATEDPAGE\n";
const QSize GatedPageSize(40, 30);

// The gate's constructor sets this and its destructor clears it. It is read from decoding threads,
// hence atomic. While it is null, pages decode without waiting.
std::atomic<TurnGate*> livingGate = nullptr;

bool IsGatedPage(QIODevice* device)
{
    return device && device->peek(Magic.size()) == Magic;
}

class GatedPageHandler : public QImageIOHandler
{
public:
    bool canRead() const override
    {
        if (!IsGatedPage(device()))
            return false;
        setFormat("gatedpage");
        return true;
    }

    bool read(QImage* image) override
    {
        if (!IsGatedPage(device()))
            return false;
        // Consumes the marker so the device is left past the whole page.
        device()->readAll();
        if (TurnGate* gate = livingGate)
            gate->Pass();
        *image = QImage(GatedPageSize, QImage::Format_RGB32);
        image->fill(Qt::white);
        return true;
    }

    // Answering Size and ImageFormat lets a reader learn the picture's size without calling read,
    // and so without waiting at the gate.
    bool supportsOption(ImageOption option) const override { return option == Size || option == ImageFormat; }

    QVariant option(ImageOption option) const override
    {
        if (option == Size)
            return GatedPageSize;
        if (option == ImageFormat)
            return QImage::Format_RGB32;
        return {};
    }
};

} // namespace

// Built into the tests as a static plugin: the image reader finds it like any format's plugin.
class GatedPagePlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "GatedPage.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override
    {
        if (format == "gatedpage" || (format.isEmpty() && IsGatedPage(device)))
            return CanRead;
        return {};
    }

    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override
    {
        auto* handler = new GatedPageHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

Q_IMPORT_PLUGIN(GatedPagePlugin)

TurnGate::TurnGate(ScriptedUIServices& services, int turns)
    : mServices(services), mPreviousOnYield(services.onYield), mTurns(turns)
{
    // The turn is counted before the earlier callback runs; the destructor puts that callback
    // back.
    mServices.onYield = [this] {
        Turned();
        if (mPreviousOnYield)
            mPreviousOnYield();
    };
    livingGate = this;
}

TurnGate::~TurnGate()
{
    livingGate = nullptr;
    mServices.onYield = mPreviousOnYield;
}

void TurnGate::Turned()
{
    std::lock_guard lock(mMutex);
    ++mTurned;
    mChanged.notify_all();
}

void TurnGate::Pass()
{
    std::unique_lock lock(mMutex);
    // Counts from the turns already seen: with 10 turned and 3 turns, the call returns once the
    // count reaches 13, however many turns came before the call.
    const long long until = mTurned + mTurns;
    ++mWaiting;
    // Wakes AwaitWaiting, which watches mWaiting on the same condition variable.
    mChanged.notify_all();
    mChanged.wait(lock, [&] { return mTurned >= until; });
    --mWaiting;
}

void TurnGate::AwaitWaiting()
{
    std::unique_lock lock(mMutex);
    mChanged.wait(lock, [&] { return mWaiting > 0; });
}

QString WriteGatedPage(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    // An empty path means the page could not be written whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(Magic) != Magic.size())
        return {};
    return path;
}

#include "TurnGate.moc"
