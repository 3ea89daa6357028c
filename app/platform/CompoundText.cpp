#include "platform/CompoundText.h"

#include <QHash>

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

constexpr char kEscape = '\x1b';
constexpr unsigned char kControlSequence = 0x9b; // CSI: direction marks

// A character set bound to GL or GR, by its iconv name. Two-byte sets are read
// as their EUC form, which puts both bytes in GR.
struct CharacterSet {
    QByteArray encoding;
    bool twoBytes = false;
};

const CharacterSet kAscii{"ASCII"};
const CharacterSet kLatin1UpperHalf{"ISO-8859-1"};

// Final bytes of the 96-character sets (ESC - F) that X programs use.
const QHash<char, QByteArray>& upperHalves()
{
    static const QHash<char, QByteArray> sets = {
        {'A', "ISO-8859-1"},  {'B', "ISO-8859-2"},  {'C', "ISO-8859-3"},  {'D', "ISO-8859-4"}, {'F', "ISO-8859-7"},
        {'G', "ISO-8859-6"},  {'H', "ISO-8859-8"},  {'L', "ISO-8859-5"},  {'M', "ISO-8859-9"}, {'V', "ISO-8859-10"},
        {'Y', "ISO-8859-13"}, {'_', "ISO-8859-14"}, {'b', "ISO-8859-15"}, {'f', "ISO-8859-16"}};
    return sets;
}

// Final bytes of the two-byte 94x94 sets (ESC $ ( F, ESC $ ) F).
const QHash<char, QByteArray>& twoByteSets()
{
    static const QHash<char, QByteArray> sets = {{'A', "EUC-CN"}, {'B', "EUC-JP"}, {'C', "EUC-KR"}};
    return sets;
}

QString convert(const QByteArray& encoding, const QByteArray& bytes)
{
    if (bytes.isEmpty()) {
        return {};
    }
    if (encoding.isEmpty() || encoding.compare("UTF-8", Qt::CaseInsensitive) == 0) {
        return encoding.isEmpty() ? QString(QChar::ReplacementCharacter) : QString::fromUtf8(bytes);
    }
    const iconv_t converter = iconv_open("UTF-8", encoding.constData());
    if (converter == iconv_t(-1)) {
        return QString(QChar::ReplacementCharacter);
    }
    QByteArray out(bytes.size() * 4 + 16, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.constData());
    size_t inLeft = size_t(bytes.size());
    char* next = out.data();
    size_t outLeft = size_t(out.size());
    QByteArray decoded;
    while (inLeft > 0) {
        if (iconv(converter, &in, &inLeft, &next, &outLeft) != size_t(-1)) {
            break;
        }
        if (errno != EILSEQ && errno != EINVAL) {
            break;
        }
        // A byte the set does not hold: one replacement character, then on.
        decoded += QByteArray(out.data(), next - out.data()) + "\xef\xbf\xbd";
        next = out.data();
        outLeft = size_t(out.size());
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    return QString::fromUtf8(decoded + QByteArray(out.data(), next - out.data()));
}

class Decoder {
public:
    explicit Decoder(const QByteArray& bytes) : bytes_(bytes) {}

    QString decode()
    {
        while (at_ < bytes_.size()) {
            const auto byte = static_cast<unsigned char>(bytes_[at_]);
            if (byte == kEscape) {
                escape();
            } else if (byte == kControlSequence) {
                skipControlSequence();
            } else if (byte < 0x21 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0)) {
                take(nullptr, byte); // controls and the space are themselves
            } else if (byte < 0x80) {
                take(&left_, byte);
            } else {
                take(&right_, byte);
            }
        }
        flush();
        return text_;
    }

private:
    // Bytes of one set are gathered and decoded together: a two-byte character
    // is never cut in half.
    void take(const CharacterSet* set, unsigned char byte)
    {
        const QByteArray encoding = set ? set->encoding : QByteArray("ASCII");
        if (encoding != pendingEncoding_) {
            flush();
            pendingEncoding_ = encoding;
        }
        pending_ += char(set && set->twoBytes ? byte | 0x80 : byte);
        ++at_;
    }

    void flush()
    {
        text_ += convert(pendingEncoding_, pending_);
        pending_.clear();
    }

    void escape()
    {
        const qsizetype start = at_ + 1;
        qsizetype end = start;
        while (end < bytes_.size() && bytes_[end] >= 0x20 && bytes_[end] <= 0x2f) {
            ++end; // intermediate bytes
        }
        if (end >= bytes_.size()) {
            at_ = bytes_.size();
            return;
        }
        const QByteArray intermediates = bytes_.mid(start, end - start);
        const char final = bytes_[end];
        at_ = end + 1;
        if (intermediates == "(") {
            left_ = kAscii; // ASCII, or JIS Roman, which differs in two symbols
        } else if (intermediates == "-") {
            right_ = CharacterSet{upperHalves().value(final)};
        } else if (intermediates == "$(" || intermediates == "$)") {
            (intermediates == "$(" ? left_ : right_) = CharacterSet{twoByteSets().value(final), true};
        } else if (intermediates == "%" && final == 'G') {
            segment("UTF-8", bytes_.indexOf("\x1b%@", at_), 3);
        } else if (intermediates == "%/" && final >= '0' && final <= '4') {
            extendedSegment();
        }
    }

    // An extended segment: two bytes of length, the encoding's name up to STX,
    // then its text.
    void extendedSegment()
    {
        if (at_ + 2 > bytes_.size()) {
            at_ = bytes_.size();
            return;
        }
        const qsizetype length = (bytes_[at_] & 0x7f) * 128 + (bytes_[at_ + 1] & 0x7f);
        at_ += 2;
        const qsizetype end = std::min(at_ + length, bytes_.size());
        const qsizetype nameEnd = bytes_.indexOf('\x02', at_);
        if (nameEnd < 0 || nameEnd >= end) {
            at_ = end;
            return;
        }
        QByteArray name = bytes_.mid(at_, nameEnd - at_).toUpper();
        if (name.endsWith("-0")) {
            name.chop(2); // X font encodings: big5-0, gbk-0
        }
        at_ = nameEnd + 1;
        segment(name, end, 0);
    }

    // Text in an encoding of its own up to `end` (the whole rest when negative),
    // followed by a terminator of `terminatorSize` bytes.
    void segment(const QByteArray& encoding, qsizetype end, qsizetype terminatorSize)
    {
        flush();
        if (end < 0) {
            end = bytes_.size();
            terminatorSize = 0;
        }
        text_ += convert(encoding, bytes_.mid(at_, end - at_));
        at_ = end + terminatorSize;
    }

    void skipControlSequence()
    {
        ++at_;
        while (at_ < bytes_.size() && (bytes_[at_] < 0x40 || bytes_[at_] > 0x7e)) {
            ++at_;
        }
        ++at_;
    }

    const QByteArray& bytes_;
    qsizetype at_ = 0;
    CharacterSet left_ = kAscii;
    CharacterSet right_ = kLatin1UpperHalf;
    QByteArray pendingEncoding_ = "ASCII";
    QByteArray pending_;
    QString text_;
};

} // namespace

QString decodeCompoundText(const QByteArray& bytes)
{
    return Decoder(bytes).decode();
}
