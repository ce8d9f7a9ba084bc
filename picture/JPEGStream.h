#pragma once

#include <QtGlobal>

class QIODevice;

// What libjpeg holds of a JPEG stream besides the rows it decodes, read from the markers and
// lengths of the stream's segments up to its first scan; nothing is decoded.
struct JPEGStreamBytes
{
    // Bytes of the comment (COM), Exif (APP1) and colour profile (APP2) segments, which a decoder
    // may keep.
    qint64 saved = 0;
    // Every coefficient of the frame at full size (2 bytes a coefficient), which libjpeg keeps
    // whole when the picture comes in several scans: progressive, or its colours apart. 0 for a
    // stream decoded a few rows at a time.
    qint64 coefficients = 0;
};

// Reads the stream that starts at device's position (its start-of-image marker) and ends at end,
// a position of device, or with device's data. Garbage and fill bytes between segments are
// skipped as libjpeg skips them, so that no segment can hide from the count.
JPEGStreamBytes ReadJPEGStreamBytes(QIODevice& device, qint64 end);
