#pragma once
// Test iPod images: made by podtool make-image, read back byte for byte and
// through sfdisk, so the checks do not lean on the code under test.
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace PodImage {

struct Entry {
    quint32 start = 0;
    quint32 length = 0;
    quint8 type = 0;
};

inline quint32 le32(const QByteArray& b, int at)
{
    return quint32(quint8(b[at])) | quint32(quint8(b[at + 1])) << 8 | quint32(quint8(b[at + 2])) << 16 |
           quint32(quint8(b[at + 3])) << 24;
}

inline void putLe32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

inline QByteArray readBytes(const QString& path, qint64 offset, qint64 length)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return {};
    return f.read(length);
}

inline bool writeBytes(const QString& path, qint64 offset, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(offset))
        return false;
    return f.write(data) == data.size();
}

// The MBR entries as the image holds them (entry n at index n - 1).
inline QList<Entry> entries(const QString& image)
{
    const QByteArray mbr = readBytes(image, 0, 512);
    QList<Entry> list;
    for (int i = 0; i < 4 && mbr.size() == 512; ++i) {
        const int at = 446 + 16 * i;
        list.append(Entry{le32(mbr, at + 8), le32(mbr, at + 12), quint8(mbr[at + 4])});
    }
    return list;
}

// The entries as sfdisk -d reads them: "start,size,type" per non-empty line.
inline QStringList sfdiskEntries(const QString& image)
{
    const TestSupport::RunResult r = TestSupport::run(TestSupport::toolPath("sfdisk"), {"-d", image});
    QStringList list;
    const QRegularExpression line(QStringLiteral("start=\\s*(\\d+),\\s*size=\\s*(\\d+),\\s*type=(\\w+)"));
    for (const QString& l : QString::fromUtf8(r.out).split('\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch())
            list.append(m.captured(1) + "," + m.captured(2) + "," + m.captured(3));
    }
    return list;
}

inline QByteArray partitionBytes(const QString& image, const Entry& e)
{
    return readBytes(image, qint64(e.start) * 512, qint64(e.length) * 512);
}

// Copies partition n (1-based) of image into its own file for fsck tools.
inline QString extractPartition(const QString& image, int n, const QString& to)
{
    const Entry e = entries(image).value(n - 1);
    TestSupport::writeFile(to, partitionBytes(image, e));
    return to;
}

// Runs podtool on image; stderr split into lines.
inline TestSupport::RunResult onImage(const QString& image, const QStringList& args)
{
    return TestSupport::podtool(QStringList{"-i", image} + args);
}

inline QStringList lines(const QByteArray& text)
{
    return QString::fromLocal8Bit(text).split('\n', Qt::SkipEmptyParts);
}

inline QStringList matching(const QStringList& all, const QString& prefix)
{
    QStringList out;
    for (const QString& l : all)
        if (l.startsWith(prefix))
            out.append(l);
    return out;
}

// The image names of the firmware partition, as podtool lists them.
inline QStringList imageNames(const QString& image)
{
    QStringList names;
    for (const QString& line : lines(onImage(image, {"fw", "list"}).out))
        names << line.trimmed().section(' ', 0, 0);
    return names;
}

// The firmware image NAME as podtool's firmware reader extracts it; empty
// when it cannot.
inline QByteArray firmwareImage(const QString& image, const QString& name)
{
    const QString to = image + "." + name;
    QFile::remove(to);
    if (onImage(image, {"fw", "extract", name, to}).exitCode != 0)
        return {};
    return TestSupport::readFile(to);
}

} // namespace PodImage
