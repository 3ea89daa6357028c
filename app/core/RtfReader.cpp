#include "core/RtfReader.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kWindowsLatin1 = 1252;
constexpr int kUtf8CodePage = 65001;

// Groups nested deeper than this are followed for their braces only; their text
// is dropped.
constexpr std::size_t kMaxDepth = 1000;

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Destinations that hold no text of the document.
bool isSkippedDestination(std::string_view word)
{
    static const std::unordered_set<std::string_view> words = {
        "aftncn",
        "aftnsep",
        "aftnsepc",
        "annotation",
        "atnauthor",
        "atndate",
        "atnid",
        "atnref",
        "atrfend",
        "atrfstart",
        "author",
        "bkmkend",
        "bkmkstart",
        "buptim",
        "category",
        "colorschememapping",
        "colortbl",
        "comment",
        "company",
        "creatim",
        "datastore",
        "do",
        "doccomm",
        "docvar",
        "fldinst",
        "filetbl",
        "footer",
        "footerf",
        "footerl",
        "footerr",
        "footnote",
        "ftncn",
        "ftnsep",
        "ftnsepc",
        "generator",
        "header",
        "headerf",
        "headerl",
        "headerr",
        "info",
        "keywords",
        "latentstyles",
        "listoverridetable",
        "listpicture",
        "listtable",
        "manager",
        "mmathPr",
        "nonshppict",
        "object",
        "operator",
        "pgdsctbl",
        "pict",
        "pn",
        "printim",
        "protusertbl",
        "revtbl",
        "revtim",
        "rsidtbl",
        "shp",
        "shppict",
        "stylesheet",
        "subject",
        "tc",
        "template",
        "themedata",
        "title",
        "txe",
        "userprops",
        "wgrffmtfilter",
        "xe",
        "xmlnstbl",
    };
    return words.contains(word);
}

// Control words that stand for one character of text.
std::optional<char16_t> characterForWord(std::string_view word)
{
    static const std::unordered_map<std::string_view, char16_t> characters = {
        {"par", u'\n'},           {"line", u'\n'},        {"sect", u'\n'},        {"page", u'\n'},
        {"tab", u'\t'},           {"cell", u'\t'},        {"nestcell", u'\t'},    {"emdash", u'\u2014'},
        {"endash", u'\u2013'},    {"emspace", u'\u2003'}, {"enspace", u'\u2002'}, {"qmspace", u'\u2005'},
        {"bullet", u'\u2022'},    {"lquote", u'\u2018'},  {"rquote", u'\u2019'},  {"ldblquote", u'\u201C'},
        {"rdblquote", u'\u201D'}, {"zwj", u'\u200D'},     {"zwnj", u'\u200C'},    {"ltrmark", u'\u200E'},
        {"rtlmark", u'\u200F'},
    };
    const auto it = characters.find(word);
    if (it == characters.end())
        return std::nullopt;
    return it->second;
}

// The code page of a font's \fcharset, or 0 for the document's own.
int codePageForCharset(int charset)
{
    switch (charset) {
    case 77:
        return 10000;
    case 128:
        return 932;
    case 129:
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    default:
        return 0;
    }
}

// Windows-1252 as Windows decodes it: Latin-1 apart from 0x80..0x9F, whose
// unassigned bytes stay C1 controls.
QString decodeWindows1252(QByteArrayView bytes)
{
    static constexpr char16_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    };
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += QChar(byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : char16_t(byte));
    }
    return text;
}

// Decodes bytes in Windows code pages. Qt reaches the code pages other than
// 1252 and UTF-8 through ICU by their "windows-N" names; a code page it does not
// know is read as Windows-1252.
class CodePageDecoder {
public:
    QString decode(int codePage, QByteArrayView bytes)
    {
        if (codePage == kUtf8CodePage)
            return QString::fromUtf8(bytes);
        if (codePage != kWindowsLatin1) {
            QStringDecoder& decoder = decoderFor(codePage);
            if (decoder.isValid())
                return decoder.decode(bytes);
        }
        return decodeWindows1252(bytes);
    }

private:
    QStringDecoder& decoderFor(int codePage)
    {
        auto it = decoders_.find(codePage);
        if (it == decoders_.end()) {
            const QByteArray name = "windows-" + QByteArray::number(codePage);
            it = decoders_.try_emplace(codePage, name.constData(), QStringDecoder::Flag::Stateless).first;
        }
        return it->second;
    }

    std::unordered_map<int, QStringDecoder> decoders_;
};

enum class Destination { Text, FontTable, Skipped };

// What a group inherits from its parent and forgets when it closes.
struct Group {
    int codePage = kWindowsLatin1;
    int unicodeSkip = 1; // \ucN: the fallback characters after each \uN
    Destination destination = Destination::Text;
};

class RtfParser {
public:
    explicit RtfParser(QByteArrayView rtf) : data_(rtf) {}

    // Reads from the document's opening brace to its closing one, or to the end.
    QString read(qsizetype start)
    {
        pos_ = start;
        while (pos_ < data_.size()) {
            const char c = data_[pos_++];
            switch (c) {
            case '{':
                openGroup();
                break;
            case '}':
                if (!closeGroup())
                    return finish();
                break;
            case '\\':
                readControl();
                break;
            case '\r':
            case '\n':
                break;
            default:
                character(c);
            }
        }
        return finish();
    }

private:
    void openGroup()
    {
        fallback_ = 0;
        if (overflow_ > 0 || groups_.size() >= kMaxDepth) {
            ++overflow_;
            return;
        }
        groups_.push_back(groups_.empty() ? Group{} : groups_.back());
    }

    // Answers false when the document's outermost group has closed.
    bool closeGroup()
    {
        fallback_ = 0;
        if (overflow_ > 0) {
            --overflow_;
            return true;
        }
        groups_.pop_back();
        return !groups_.empty();
    }

    bool readingText() const { return overflow_ == 0 && groups_.back().destination == Destination::Text; }

    // True when the token just read is one of the fallback characters of a \uN.
    bool eatenAsFallback()
    {
        if (fallback_ == 0)
            return false;
        --fallback_;
        return true;
    }

    void readControl()
    {
        if (pos_ >= data_.size())
            return;
        const char c = data_[pos_];
        if (!isLetter(c)) {
            ++pos_;
            controlSymbol(c);
            return;
        }
        const qsizetype wordStart = pos_;
        while (pos_ < data_.size() && isLetter(data_[pos_]))
            ++pos_;
        const std::string_view word(data_.data() + wordStart, std::size_t(pos_ - wordStart));
        const std::optional<int> parameter = readParameter();
        if (pos_ < data_.size() && data_[pos_] == ' ')
            ++pos_;
        controlWord(word, parameter);
    }

    // A signed decimal number, held to the range of int.
    std::optional<int> readParameter()
    {
        bool negative = false;
        if (pos_ + 1 < data_.size() && data_[pos_] == '-' && isDigit(data_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        if (pos_ >= data_.size() || !isDigit(data_[pos_]))
            return std::nullopt;
        constexpr qint64 limit = std::numeric_limits<int>::max();
        qint64 value = 0;
        while (pos_ < data_.size() && isDigit(data_[pos_])) {
            value = std::min(value * 10 + (data_[pos_] - '0'), limit);
            ++pos_;
        }
        return int(negative ? -value : value);
    }

    void controlSymbol(char c)
    {
        if (c == '\'') {
            hexByte();
            return;
        }
        if (c == '*') { // "{\*\word": an optional destination, left out
            if (overflow_ == 0)
                groups_.back().destination = Destination::Skipped;
            return;
        }
        if (!readingText() || eatenAsFallback())
            return;
        switch (c) {
        case '\\':
        case '{':
        case '}':
            pushByte(c, false);
            break;
        case '~':
            appendText(QChar(0x00A0));
            break;
        case '_':
            appendText(QChar(0x2011));
            break;
        case '\r':
        case '\n':
            appendText(QChar(u'\n'));
            break;
        case '\t':
            appendText(QChar(u'\t'));
            break;
        default:
            break; // \- optional hyphen, \| \: and unknown symbols
        }
    }

    // \'hh: one byte in the current code page; a truncated escape gives nothing.
    void hexByte()
    {
        int value = 0;
        int digits = 0;
        while (digits < 2 && pos_ < data_.size() && hexValue(data_[pos_]) >= 0) {
            value = value * 16 + hexValue(data_[pos_]);
            ++pos_;
            ++digits;
        }
        if (digits < 2 || !readingText() || eatenAsFallback())
            return;
        pushByte(char(value), true);
    }

    void controlWord(std::string_view word, std::optional<int> parameter)
    {
        if (word == "bin") {
            // Raw bytes follow, which may hold anything, braces included.
            const qsizetype length = std::max(parameter.value_or(0), 0);
            pos_ += std::min(length, data_.size() - pos_);
            eatenAsFallback(); // the data counts as one fallback character
            return;
        }
        if (overflow_ > 0 || eatenAsFallback())
            return;
        Group& group = groups_.back();
        if (group.destination == Destination::Skipped)
            return;
        if (word == "fonttbl") {
            group.destination = Destination::FontTable;
            return;
        }
        if (isSkippedDestination(word)) {
            group.destination = Destination::Skipped;
            return;
        }
        if (group.destination == Destination::FontTable) {
            fontTableWord(word, parameter);
            return;
        }
        if (word == "u") {
            if (parameter) {
                unicodeCharacter(*parameter);
                fallback_ = group.unicodeSkip;
            }
        } else if (word == "uc") {
            group.unicodeSkip = std::max(parameter.value_or(1), 0);
        } else if (word == "ansicpg") {
            if (parameter)
                setDocumentCodePage(*parameter);
        } else if (word == "ansi") {
            setDocumentCodePage(kWindowsLatin1);
        } else if (word == "mac") {
            setDocumentCodePage(10000);
        } else if (word == "pc") {
            setDocumentCodePage(437);
        } else if (word == "pca") {
            setDocumentCodePage(850);
        } else if (word == "f") {
            group.codePage = codePageOfFont(parameter.value_or(0));
        } else if (word == "row" || word == "nestrow") {
            endRow();
        } else if (const std::optional<char16_t> character = characterForWord(word)) {
            appendText(QChar(*character));
        }
    }

    void fontTableWord(std::string_view word, std::optional<int> parameter)
    {
        if (!parameter)
            return;
        if (word == "f")
            font_ = *parameter;
        else if (word == "fcharset")
            fontCodePages_[font_] = codePageForCharset(*parameter);
        else if (word == "cpg")
            fontCodePages_[font_] = *parameter;
    }

    int codePageOfFont(int font) const
    {
        const auto it = fontCodePages_.find(font);
        return it != fontCodePages_.end() && it->second != 0 ? it->second : documentCodePage_;
    }

    void setDocumentCodePage(int codePage)
    {
        documentCodePage_ = codePage;
        groups_.back().codePage = codePage;
    }

    void character(char c)
    {
        if (!readingText() || eatenAsFallback() || c == '\0')
            return;
        pushByte(c, false);
    }

    // Bytes are gathered in runs and decoded together, so that a character
    // written as several bytes comes out whole. Literal bytes that form valid
    // UTF-8 are read as UTF-8 (the form in which text reaches us), any others and
    // \'hh bytes in the group's code page.
    void pushByte(char byte, bool escaped)
    {
        const int codePage = groups_.back().codePage;
        if (!bytes_.isEmpty() && (bytesEscaped_ != escaped || bytesCodePage_ != codePage))
            flushBytes();
        bytes_ += byte;
        bytesEscaped_ = escaped;
        bytesCodePage_ = codePage;
    }

    void flushBytes()
    {
        if (bytes_.isEmpty())
            return;
        QString decoded;
        if (!bytesEscaped_) {
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            decoded = utf8.decode(bytes_);
            if (utf8.hasError())
                decoded = codePages_.decode(bytesCodePage_, bytes_);
        } else {
            decoded = codePages_.decode(bytesCodePage_, bytes_);
        }
        bytes_.clear();
        emitText(decoded);
    }

    // \uN: a UTF-16 code unit, negative values counted from 65536; two of them
    // may form a surrogate pair. A surrogate without its partner becomes U+FFFD.
    void unicodeCharacter(int value)
    {
        flushBytes();
        const qint64 code = value < 0 ? qint64(value) + 65536 : value;
        if (code <= 0 || code > 0x10FFFF)
            return;
        if (QChar::isLowSurrogate(char32_t(code)) && highSurrogate_) {
            text_ += QChar(*highSurrogate_);
            text_ += QChar(char16_t(code));
            highSurrogate_.reset();
            return;
        }
        dropHighSurrogate();
        if (QChar::isHighSurrogate(char32_t(code))) {
            highSurrogate_ = char16_t(code);
            return;
        }
        if (QChar::isLowSurrogate(char32_t(code))) {
            text_ += QChar(QChar::ReplacementCharacter);
            return;
        }
        const char32_t ucs4 = char32_t(code);
        text_ += QString::fromUcs4(&ucs4, 1);
    }

    void dropHighSurrogate()
    {
        if (highSurrogate_) {
            text_ += QChar(QChar::ReplacementCharacter);
            highSurrogate_.reset();
        }
    }

    void emitText(const QString& text)
    {
        dropHighSurrogate();
        text_ += text;
    }

    void appendText(QChar character)
    {
        flushBytes();
        emitText(QString(character));
    }

    // A table row ends with a line break in place of its last cell's tab.
    void endRow()
    {
        flushBytes();
        dropHighSurrogate();
        if (text_.endsWith(u'\t'))
            text_.chop(1);
        text_ += u'\n';
    }

    QString finish()
    {
        flushBytes();
        dropHighSurrogate();
        return text_;
    }

    QByteArrayView data_;
    qsizetype pos_ = 0;
    std::vector<Group> groups_;
    std::size_t overflow_ = 0; // groups opened beyond kMaxDepth and not yet closed
    int fallback_ = 0;         // fallback characters of the last \uN still to skip
    int documentCodePage_ = kWindowsLatin1;
    int font_ = 0; // the font the font table is describing
    std::unordered_map<int, int> fontCodePages_;
    CodePageDecoder codePages_;
    QByteArray bytes_;
    bool bytesEscaped_ = false;
    int bytesCodePage_ = kWindowsLatin1;
    std::optional<char16_t> highSurrogate_;
    QString text_;
};

} // namespace

std::optional<QString> rtfToPlainText(const QByteArray& rtf)
{
    qsizetype start = 0;
    while (start < rtf.size() && isBlank(rtf[start]))
        ++start;
    const QByteArrayView rest = QByteArrayView(rtf).sliced(start);
    if (!rest.startsWith("{\\rtf") || (rest.size() > 5 && isLetter(rest[5])))
        return std::nullopt;
    return RtfParser(rtf).read(start);
}
