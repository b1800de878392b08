#pragma once
// Shared pieces of the firmware tests: in-memory files behind the library's
// file-operations table, and a partition encoder written independently of the
// library (so reading is checked against bytes the library did not produce).
#include "firmware/Firmware.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace MemFiles {

struct Store {
    std::map<std::string, QByteArray> files;
    std::set<std::string> fixedSize;  // behave like devices: keep size, drop writes past the end
    qint64 failWritesFrom = -1;       // writes reaching this offset fail with EIO
    qint64 failReadsFrom = -1;        // reads reaching this offset fail with EIO
    bool failClose = false;           // closing a file opened for writing fails with EIO
    int openHandles = 0;
};

inline Store& store()
{
    static Store s;
    return s;
}

struct Handle {
    std::string name;
    qint64 pos = 0;
    bool writing = false;
};

inline int memOpen(FirmwareFileOps* ops, const char* name, int forWriting)
{
    Store& s = store();
    auto it = s.files.find(name);
    if (forWriting) {
        if (!s.fixedSize.count(name))
            s.files[name].clear();
    } else if (it == s.files.end()) {
        errno = ENOENT;
        return -ENOENT;
    }
    ops->handle = new Handle{name, 0, forWriting != 0};
    ++s.openHandles;
    return 0;
}

inline int memClose(FirmwareFileOps* ops)
{
    Handle* h = static_cast<Handle*>(ops->handle);
    const bool fail = h->writing && store().failClose;
    delete h;
    --store().openHandles;
    return fail ? -EIO : 0;
}

inline int memRead(FirmwareFileOps* ops, void* buf, int n)
{
    Handle* h = static_cast<Handle*>(ops->handle);
    const QByteArray& d = store().files[h->name];
    if (store().failReadsFrom >= 0 && h->pos + n > store().failReadsFrom)
        return -EIO;
    if (h->pos >= d.size())
        return 0;
    int k = int(qMin<qint64>(n, d.size() - h->pos));
    memcpy(buf, d.constData() + h->pos, size_t(k));
    h->pos += k;
    return k;
}

inline int memWrite(FirmwareFileOps* ops, const void* buf, int n)
{
    Store& s = store();
    Handle* h = static_cast<Handle*>(ops->handle);
    if (s.failWritesFrom >= 0 && h->pos + n > s.failWritesFrom)
        return -EIO;
    QByteArray& d = s.files[h->name];
    qint64 end = h->pos + n;
    int keep = n;
    if (s.fixedSize.count(h->name))
        keep = int(qMax<qint64>(0, qMin<qint64>(end, d.size()) - h->pos));
    else if (end > d.size())
        d.resize(end, '\0');
    if (keep > 0)
        memcpy(d.data() + h->pos, buf, size_t(keep));
    h->pos = end;
    return n;
}

inline int memSeek(FirmwareFileOps* ops, int64_t off, int whence)
{
    Handle* h = static_cast<Handle*>(ops->handle);
    qint64 base = whence == 0 ? 0 : whence == 1 ? h->pos : store().files[h->name].size();
    if (base + off < 0) {
        errno = EINVAL;
        return -1;
    }
    h->pos = base + off;
    return 0;
}

inline int64_t memTell(FirmwareFileOps* ops) { return static_cast<Handle*>(ops->handle)->pos; }

// Empties the store and points the library at it.
inline void install()
{
    Store& s = store();
    s.files.clear();
    s.fixedSize.clear();
    s.failWritesFrom = -1;
    s.failReadsFrom = -1;
    s.failClose = false;
    fw_file_ops() = {memOpen, memClose, memRead, memWrite, memSeek, memTell, nullptr};
}

} // namespace MemFiles

// n bytes beginning with a four-character tag, the rest a pattern tied to it.
inline QByteArray taggedData(const char* tag, int n)
{
    QByteArray d(n, '\0');
    for (int i = 0; i < n; ++i)
        d[i] = char(i < 4 ? tag[i] : (i * 7 + tag[0]) & 0xFF);
    return d;
}

inline uint32_t le32At(const QByteArray& d, qint64 at)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(d.constData()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t sumBytes(const QByteArray& d, qint64 at, qint64 n)
{
    uint32_t s = 0;
    for (qint64 i = 0; i < n; ++i)
        s += uint8_t(d.at(at + i));
    return s;
}

// Encodes partitions byte by byte.
class PartitionBuilder {
public:
    explicit PartitionBuilder(int version, int size = 0x10000) : bytes(size, '\0')
    {
        put32(256, 0x5B68695D);
        put32(260, 0x4000);
        put32(264, 0x10C | (uint32_t(version) << 16));
    }

    struct Entry {
        const char* id;
        bool master;
        uint32_t devOffset; // as stored
        uint32_t len;
        uint32_t entryOffset = 0;
        uint32_t addr = 0x10000000;
        uint32_t vers = 0;
        uint32_t chksum = 0;
    };

    void entry(qint64 at, const Entry& e)
    {
        ensure(at + 40);
        memcpy(bytes.data() + at, "!ATA", 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + 4 + i] = e.id[3 - i];
        bytes[at + 8] = bytes[at + 9] = bytes[at + 10] = 0;
        bytes[at + 11] = e.master ? 1 : 0;
        put32(at + 12, e.devOffset);
        put32(at + 16, e.len);
        put32(at + 20, e.addr);
        put32(at + 24, e.entryOffset);
        put32(at + 28, e.chksum);
        put32(at + 32, e.vers);
        put32(at + 36, 0xFFFFFFFF);
    }
    void topEntry(int index, const Entry& e) { entry(0x4200 + 40 * index, e); }

    void data(qint64 at, const QByteArray& d)
    {
        ensure(at + d.size());
        memcpy(bytes.data() + at, d.constData(), size_t(d.size()));
    }

    void put32(qint64 at, uint32_t v)
    {
        ensure(at + 4);
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = char(v >> (8 * i));
    }

    // The same partition behind a 512-byte MBR sector, as a backup file holds it.
    QByteArray asBackup() const
    {
        QByteArray mbr(512, '\0');
        mbr[510] = char(0x55);
        mbr[511] = char(0xAA);
        return mbr + bytes;
    }

    QByteArray bytes;

private:
    void ensure(qint64 n)
    {
        if (bytes.size() < n)
            bytes.resize(n, '\0');
    }
};

// The list as "name@pos+len:tag" per image; sub-images follow their master as
// "[slot]name@pos+len:tag"; a master shows its slot count in parentheses.
inline QString imageText(const FirmwareImage* img, bool positions)
{
    QString tag;
    if (img->data)
        for (size_t i = 0; i < qMin<size_t>(4, img->data->size()); ++i) {
            char c = char((*img->data)[i]);
            tag += (c >= 0x20 && c < 0x7F) ? QChar(c) : QChar('.');
        }
    QString s = QString::fromStdString(img->name);
    if (positions)
        s += QString("@%1+%2").arg(img->header.devOffset, 0, 16).arg(img->header.len);
    return s + ":" + tag;
}

inline QString listing(bool positions = true)
{
    QStringList parts;
    for (const FirmwareImage* p = fw_images(); p; p = p->next) {
        QString top = imageText(p, positions);
        if (p->parental)
            top.insert(int(p->name.size()), QString("(%1)").arg(p->subImageCount));
        parts << top;
        if (p->parental)
            for (int s = 0; s < FirmwareLayout::kMaxSubImages; ++s)
                if (p->subImages[s])
                    parts << QString("[%1]").arg(s) + imageText(p->subImages[s], positions);
    }
    return parts.join(' ');
}

// Walks a written partition's directory without the library and compares every
// stored checksum with the sum of the bytes it covers. Returns a description of
// the first mismatch, or an empty string; *entries counts the entries checked.
inline QString checkDirectoryChecksums(const QByteArray& part, int* entries = nullptr)
{
    int count = 0;
    if (part.size() < 0x4200 + 400)
        return "partition too short";
    int version = int(uint8_t(part.at(266)) | uint8_t(part.at(267)) << 8);
    for (int i = 0; i < 10; ++i) {
        qint64 at = 0x4200 + 40 * i;
        QByteArray id = part.mid(at + 4, 4);
        bool ok = true;
        for (char c : id)
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        if (!ok)
            break;
        qint64 pos = le32At(part, at + 12) + (version == 3 ? 512 : 0);
        qint64 len = le32At(part, at + 16);
        if (pos + len > part.size())
            return QString("entry %1 lies outside the partition").arg(i);
        if (sumBytes(part, pos, len) != le32At(part, at + 28))
            return QString("entry %1: checksum 0x%2 but the bytes sum to 0x%3")
                .arg(i)
                .arg(le32At(part, at + 28), 0, 16)
                .arg(sumBytes(part, pos, len), 0, 16);
        ++count;
        if (part.at(at + 11) != 0) {
            qint64 stub = pos + le32At(part, at + 24);
            for (int s = 0; s < 5; ++s) {
                qint64 sat = stub + 256 + 40 * s;
                if (sat + 40 > part.size() || part.mid(sat, 4) != "!ATA")
                    break;
                qint64 spos = le32At(part, sat + 12);
                qint64 slen = le32At(part, sat + 16);
                if (spos + slen > part.size())
                    return QString("sub-image %1.%2 lies outside the partition").arg(i).arg(s);
                if (sumBytes(part, spos, slen) != le32At(part, sat + 28))
                    return QString("sub-image %1.%2: checksum mismatch").arg(i).arg(s);
                ++count;
            }
        }
    }
    if (entries)
        *entries = count;
    return {};
}
