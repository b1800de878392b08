/*
 * Puts together a tar archive in memory: each call appends a 512-byte header and its padded data
 * to one byte array and returns the builder, so calls can be chained in archive order. The
 * shortcuts fill an Entry and pass it to add(), which has header() lay out the fields and work out
 * the checksum. The end marker is written only when end() is called, so leaving that out gives an
 * unfinished archive.
 */
#pragma once
// Builds tar archives block by block, including the broken ones real tools
// never write (bad checksums, wrong magic, missing end markers).
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstring>

class TarBuilder {
public:
    // Decides what goes in at offset 257; NoMagic leaves those bytes zero.
    enum Magic { Posix, Gnu, NoMagic, Foreign };

    struct Entry {
        QByteArray name;
        char type = '0';
        int mode = 0644;
        qint64 uid = 0; // base-256 where octal does not fit, negative too
        qint64 gid = 0;
        qint64 size = 0;
        QByteArray link;
        QByteArray prefix;
        // Old GNU sparse fields, written at their offsets when set: up to four
        // regions (offset, length), the "is extended" flag and the real size.
        QList<QPair<qint64, qint64>> sparse;
        bool sparseExtended = false;
        qint64 realSize = -1;
        Magic magic = Posix;
        bool badChecksum = false;
    };

    QByteArray header(const Entry& e) const
    {
        // Starting from zeros ends short names with NUL and leaves unset fields empty.
        QByteArray h(512, '\0');
        put(h, 0, 100, e.name);
        putOctal(h, 100, 8, e.mode);
        putNumber(h, 108, 8, e.uid);
        putNumber(h, 116, 8, e.gid);
        putOctal(h, 124, 12, e.size);
        putOctal(h, 136, 12, 0);
        h[156] = e.type;
        put(h, 157, 100, e.link);
        if (e.magic == Posix) {
            put(h, 257, 6, QByteArray("ustar", 6));
            put(h, 263, 2, "00");
        } else if (e.magic == Gnu) {
            put(h, 257, 8, QByteArray("ustar  ", 8));
        } else if (e.magic == Foreign) {
            put(h, 257, 8, QByteArray("tarfs\0", 6));
        }
        put(h, 345, 155, e.prefix);
        for (int i = 0; i < e.sparse.size(); ++i) {
            putOctal(h, 386 + 24 * i, 12, e.sparse[i].first);
            putOctal(h, 398 + 24 * i, 12, e.sparse[i].second);
        }
        h[482] = e.sparseExtended ? 1 : 0;
        if (e.realSize >= 0)
            putOctal(h, 483, 12, e.realSize);
        // The checksum counts its own field as eight spaces, so this must come after all other
        // fields are filled.
        memset(h.data() + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        if (e.badChecksum)
            sum += 1;
        // Six digits always suffice: 512 bytes of 255 add up to 130560, octal 377000.
        QByteArray cs = QByteArray::number(sum, 8).rightJustified(6, '0');
        put(h, 148, 7, cs);
        h[154] = '\0';
        h[155] = ' ';
        return h;
    }

    // A header and its data padded to whole blocks.
    TarBuilder& add(const Entry& e, const QByteArray& data = QByteArray())
    {
        Entry copy = e;
        // For these types the size comes from the data. Others keep the size in the Entry, so a
        // header may claim a size that differs from what follows.
        if (QByteArray("0LKxXg", 6).contains(copy.type) || copy.type == '\0')
            copy.size = data.size();
        bytes += header(copy);
        bytes += padded(data);
        return *this;
    }
    TarBuilder& file(const QByteArray& name, const QByteArray& data, int mode = 0644)
    {
        Entry e;
        e.name = name;
        e.mode = mode;
        return add(e, data);
    }
    TarBuilder& dir(const QByteArray& name, int mode = 0755)
    {
        Entry e;
        e.name = name;
        e.type = '5';
        e.mode = mode;
        return add(e);
    }
    TarBuilder& special(const QByteArray& name, char type, const QByteArray& link = QByteArray())
    {
        Entry e;
        e.name = name;
        e.type = type;
        e.link = link;
        e.mode = type == '2' ? 0777 : 0644;
        return add(e);
    }
    TarBuilder& longName(char type, const QByteArray& name)
    {
        Entry e;
        e.name = "././@LongLink";
        e.type = type;
        e.magic = Gnu;
        // The closing NUL counts in the size. Add this entry just before the one it names.
        return add(e, name + '\0');
    }
    TarBuilder& emptyBlock()
    {
        bytes += QByteArray(512, '\0');
        return *this;
    }
    TarBuilder& end() { return emptyBlock().emptyBlock(); }

    static QByteArray padded(const QByteArray& data)
    {
        QByteArray out = data;
        // 600 bytes get 424 more; empty data or a full block gets none.
        if (out.size() % 512)
            out += QByteArray(512 - out.size() % 512, '\0');
        return out;
    }

    QByteArray bytes;

private:
    static void put(QByteArray& h, int offset, int length, const QByteArray& v)
    {
        // Longer values are cut, and a value that fills the field has no NUL after it.
        memcpy(h.data() + offset, v.constData(), size_t(qMin<qsizetype>(length, v.size())));
    }
    static void putOctal(QByteArray& h, int offset, int length, qint64 v)
    {
        // Leaves the last byte as NUL: mode 0644 in 8 bytes becomes "0000644".
        put(h, offset, length - 1, QByteArray::number(v, 8).rightJustified(length - 1, '0'));
    }
    // GNU's base-256 form: the first byte's high bit set, then the two's
    // complement value big-endian (its sign in the following bits).
    static void putNumber(QByteArray& h, int offset, int length, qint64 v)
    {
        // Seven octal digits hold 21 bits, so in an 8-byte field 2097151 is still octal and
        // 2097152 goes to base-256.
        if (v >= 0 && v < (qint64(1) << (3 * (length - 1)))) {
            putOctal(h, offset, length, v);
            return;
        }
        // Fills from the last byte backwards; shifting a negative value keeps its sign, so -1
        // becomes all 0xFF.
        for (int i = length - 1; i >= 0; --i, v >>= 8)
            h[offset + i] = char(v & 0xFF);
        h[offset] = char(h[offset] | 0x80);
    }
};
