#include "JPEGStream.h"

#include <QByteArray>
#include <QIODevice>

#include <algorithm>

namespace {

// The type of the next marker, as libjpeg finds it: any bytes before it are skipped, as are fill
// bytes (0xFF) and stuffed zeros. -1 at end or the end of the data.
int NextMarker(QIODevice& device, qint64 end)
{
    char byte = 0;
    while (device.pos() < end && device.getChar(&byte)) {
        if (uchar(byte) != 0xFF)
            continue;
        do {
            if (device.pos() >= end || !device.getChar(&byte))
                return -1;
        } while (uchar(byte) == 0xFF);
        if (byte != 0)
            return uchar(byte);
    }
    return -1;
}

// Markers that stand alone, with no length: the restart markers and TEM.
bool StandsAlone(int type)
{
    return type == 0x01 || (type >= 0xD0 && type <= 0xD7);
}

bool StartsFrame(int type)
{
    return type >= 0xC0 && type <= 0xCF && type != 0xC4 && type != 0xC8 && type != 0xCC;
}

// Every coefficient of the frame whose start-of-frame body is header, at full size whatever the
// scale it is decoded at (2 bytes a coefficient, 64 a block).
qint64 FrameCoefficientBytes(const QByteArray& header)
{
    const auto byte = [&](int at) { return at < header.size() ? int(uchar(header[at])) : 0; };
    const qint64 height = byte(1) << 8 | byte(2);
    const qint64 width = byte(3) << 8 | byte(4);
    const int components = byte(5);
    int hMax = 1, vMax = 1;
    for (int c = 0; c < components; ++c) {
        hMax = std::max(hMax, byte(7 + 3 * c) >> 4);
        vMax = std::max(vMax, byte(7 + 3 * c) & 15);
    }
    qint64 bytes = 0;
    for (int c = 0; c < components; ++c) {
        const int h = std::max(1, byte(7 + 3 * c) >> 4);
        const int v = std::max(1, byte(7 + 3 * c) & 15);
        // Blocks across and down, rounded up to whole sampling units as libjpeg allocates them.
        const qint64 across = (width * h + 8 * hMax - 1) / (8 * hMax);
        const qint64 down = (height * v + 8 * vMax - 1) / (8 * vMax);
        bytes += (across + h - 1) / h * h * ((down + v - 1) / v * v) * 128;
    }
    return bytes;
}

} // namespace

JPEGStreamBytes ReadJPEGStreamBytes(QIODevice& device, qint64 end)
{
    JPEGStreamBytes bytes;
    if (device.read(2) != "\xFF\xD8")
        return bytes;
    QByteArray frame;
    bool progressive = false;
    for (int type = NextMarker(device, end); type >= 0; type = NextMarker(device, end)) {
        if (StandsAlone(type))
            continue;
        if (type == 0xD8 || type == 0xD9)
            break;
        const QByteArray length = device.read(2);
        if (length.size() < 2)
            break;
        const int body = (uchar(length[0]) << 8 | uchar(length[1])) - 2;
        if (body < 0)
            break;
        if (type == 0xDA) {
            // A first scan that holds fewer colours than the frame has more scans to come.
            const QByteArray scan = device.read(1);
            const int colours = frame.size() >= 6 ? uchar(frame[5]) : 0;
            if (!scan.isEmpty() && (progressive || uchar(scan[0]) < colours))
                bytes.coefficients = FrameCoefficientBytes(frame);
            break;
        }
        if (type == 0xFE || type == 0xE1 || type == 0xE2)
            bytes.saved += body + 2;
        if (StartsFrame(type) && frame.isEmpty()) {
            frame = device.read(body);
            // Progressive frames: 0xC2, 0xC6, 0xCA and 0xCE.
            progressive = (type & 3) == 2;
        } else if (!device.seek(device.pos() + body)) {
            break;
        }
    }
    return bytes;
}
