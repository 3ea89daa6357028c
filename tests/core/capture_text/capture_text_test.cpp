/*
 * Drives table-driven Qt tests of three clipboard readers: rtfToPlainText turns RTF bytes into
 * plain text and refuses anything without an RTF header, imageSource and htmlHoldsOnlyAnImage
 * inspect HTML for a picture, and decodeCompoundText turns X11 Compound Text bytes into a QString.
 * Each check slot has a _data slot that fills named columns row by row, and QTest runs the check
 * once per row, with QFETCH reading the columns back. Rows cover documents as applications write
 * them as well as truncated, oversized and malformed input, where each reader must return whatever
 * it could read instead of failing.
 */
#include "core/ImageSource.h"
#include "core/RtfReader.h"
#include "platform/CompoundText.h"

#include <QTest>

class CaptureTextTest : public QObject {
    Q_OBJECT

private slots:
    void rtfText_data();
    void rtfText();
    void rtfRefusesOtherData_data();
    void rtfRefusesOtherData();
    void rtfSurvivesDeepNesting();
    void imageSource_data();
    void imageSource();
    void htmlHoldsOnlyAnImage_data();
    void htmlHoldsOnlyAnImage();
    void compoundText_data();
    void compoundText();
};

// A document as a word processor writes it: long header tables, themes, revision
// ids, a header, runs in groups and a Central European font.
static const char wordDocument[] =
    R"({\rtf1\adeflang1025\ansi\ansicpg1252\uc1\adeff31507\deff0\stshfdbch31505)"
    R"(\stshfloch31506\deflang1033\deflangfe1033\themelang1033{\fonttbl{\f0\fbidi \froman)"
    R"(\fcharset0\fprq2{\*\panose 02020603050405020304}Times New Roman;}{\f1\fbidi \fswiss)"
    "\\fcharset238\\fprq2 Arial CE;}}\r\n"
    R"({\colortbl;\red0\green0\blue0;}{\*\defchp \fs22 }{\stylesheet{\ql \li0\ri0\widctlpar)"
    R"(\rtlch\fcs1 \af31507\afs22\alang1025 \ltrch\fcs0 \fs22\lang1033 \snext0 \sqformat)"
    " \\spriority0 Normal;}}\r\n"
    R"({\*\rsidtbl \rsid1234\rsid5678}{\mmathPr\mmathFont34\mbrkBin0}{\info{\author Jane})"
    R"({\operator Jane}{\creatim\yr2024\mo1\dy2\hr3\min4}{\*\company ACME}}{\*\xmlnstbl )"
    "{\\xmlns1 http://schemas.microsoft.com/office/word/2003/wordml}}\r\n"
    R"(\paperw12240\paperh15840\margl1440\margr1440\gutter0\ltrsect )"
    "{\\header \\ltrpar \\pard\\plain Page header\\par}\r\n"
    R"(\pard\plain \ltrpar\ql \li0\ri0\sa160\sl259\slmult1\widctlpar\rin0\lin0\itap0 )"
    R"(\rtlch\fcs1 \af31507\afs22\alang1025 \ltrch\fcs0 \fs22\lang1033 {\rtlch\fcs1 )"
    R"(\af31507 \ltrch\fcs0 \insrsid1234 Dear Ren\'e9e,}{\rtlch\fcs1 \af31507 \ltrch\fcs0 )"
    "\\insrsid5678 \\par }{\\rtlch\\fcs1 \\af31507 \\ltrch\\fcs0 \\f1\\insrsid5678 Zdrav\\'ed \r\n"
    R"(\u381\'8e\'e1\u269\'e8}{\insrsid5678 \tab 42\par }{\*\themedata 504b0304})"
    R"({\*\colorschememapping 3c3f786d6c}{\*\latentstyles\lsdstimax376\lsdlockeddef0)"
    R"({\lsdlockedexcept \lsdqformat1 Normal;}}{\*\datastore 0105000002000000}})";

// A document as a Cocoa text editor writes it: "\" at a line end breaks the paragraph.
static const char editorDocument[] =
    "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
    "\\cocoatextscaling0\\cocoaplatform0{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
    "{\\colortbl;\\red255\\green255\\blue255;}\n"
    "{\\*\\expandedcolortbl;;}\n"
    "\\paperw11900\\paperh16840\\margl1440\\margr1440\\vieww11520\\viewh8400\\viewkind0\n"
    "\\pard\\tx566\\tx1133\\tx1700\\pardirnatural\\partightenfactor0\n"
    "\n"
    "\\f0\\fs24 \\cf0 Hello \\'93world\\'94\\\n"
    "second line \\uc0\\u8364 }";

void CaptureTextTest::rtfText_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");

    // Text and breaks.
    QTest::newRow("plain words") << QByteArray(R"({\rtf1\ansi Hello world})") << "Hello world";
    // Both \par and \line give a newline and \tab a tab; the final \par leaves a trailing newline,
    // so the output is not trimmed.
    QTest::newRow("breaks and tabs") << QByteArray(R"({\rtf1 one\par two\line three\tab four\par})")
                                     << "one\ntwo\nthree\tfour\n";
    // A backslash followed by a raw line end is a paragraph break, unlike the bare line ends of
    // the next row, which the reader ignores.
    QTest::newRow("backslash before a line end") << QByteArray("{\\rtf1 a\\\nb}") << "a\nb";
    QTest::newRow("line ends in the source") << QByteArray("{\\rtf1 a\r\nb\nc}") << "abc";
    // Trace: "big " then \b0 and \i-1 each eat one delimiting space, "x", then \b eats one of the
    // two spaces, so a single space before "y" remains.
    QTest::newRow("parameters and delimiting space") << QByteArray(R"({\rtf1\fs24 big \b0\i-1 x\b  y})") << "big x y";
    // Escaped braces and backslashes are literal text and open or close no group.
    QTest::newRow("escaped characters") << QByteArray(R"({\rtf1 \{a\} \\b})") << "{a} \\b";
    // \~ becomes a no-break space, \- (optional hyphen) vanishes and \_ becomes a non-breaking
    // hyphen.
    QTest::newRow("special characters")
        << QByteArray(R"({\rtf1 a\~b\-c\_d\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})")
        << QString::fromUtf8("a\u00A0bc\u2011d\u2014\u2013\u2022\u2018\u2019\u201C\u201D");
    // \cell separates cells with a tab and \row ends the row with a newline, while \trowd adds
    // nothing.
    QTest::newRow("table") << QByteArray(R"({\rtf1\trowd a\cell b\cell\row c\cell d\cell\row})") << "a\tb\nc\td\n";

    // Destinations that hold no text.
    QTest::newRow("tables and generator")
        << QByteArray(R"({\rtf1{\fonttbl{\f0\fswiss Helvetica;}}{\colortbl;\red255\green0\blue0;})"
                      R"({\*\generator Riched20 10.0;}{\stylesheet{\s0 Normal;}}{\info{\title T}})"
                      R"({\*\unknownword junk}Body})")
        << "Body";
    // Groups whose destination holds no body text are skipped whole, including a \result nested
    // inside \object.
    QTest::newRow("header, footer, picture, object")
        << QByteArray(R"({\rtf1{\header Head}{\footerl F}{\pict\pngblip 89504e47}{\object)"
                      R"({\*\objdata 01}{\result R}}Body})")
        << "Body";
    // The \fldinst instruction is dropped while \fldrslt is read, so a hyperlink shows only its
    // visible text.
    QTest::newRow("field keeps its result")
        << QByteArray(R"({\rtf1 see {\field{\*\fldinst HYPERLINK "https://x.org"}{\fldrslt here}}.})") << "see here.";
    // After "\bin4 " the next four bytes "}}{x" are raw data, so those braces are not counted; the
    // following "}" closes the blob group and " b" remains.
    QTest::newRow("binary data holding braces") << QByteArray(R"({\rtf1 a{\*\blob\bin4 }}{x} b})") << "a b";

    // Unicode.
    QTest::newRow("\\u with fallback") << QByteArray(R"({\rtf1 caf\u233?s})") << "cafés";
    QTest::newRow("\\uc2") << QByteArray(R"({\rtf1\uc2 \u8364 EU!})") << "€!";
    QTest::newRow("\\uc0") << QByteArray(R"({\rtf1\uc0\u8364 5})") << "€5";
    QTest::newRow("escaped byte as fallback") << QByteArray(R"({\rtf1 \u233\'e9x})") << "éx";
    // Negative values wrap by 65536: -255 + 65536 = 65281, U+FF01.
    QTest::newRow("negative \\u") << QByteArray(R"({\rtf1 \u-255?})") << "！";
    // -10179 and -8704 wrap to 0xD83D and 0xDE00, a high and low surrogate that join into one
    // emoji.
    QTest::newRow("surrogate pair") << QByteArray(R"({\rtf1 \u-10179?\u-8704?!})") << "😀!";
    // A high surrogate with no low one after it becomes the replacement character.
    QTest::newRow("lone surrogate") << QByteArray(R"({\rtf1 a\u-10179?b})")
                                    << QString("a") + QChar::ReplacementCharacter + "b";
    QTest::newRow("group keeps its \\uc") << QByteArray(R"({\rtf1{\uc0 \u8364 x}\u8364 yz})") << "€x€z";

    // Code pages.
    QTest::newRow("cp1252") << QByteArray(R"({\rtf1\ansi\ansicpg1252 caf\'e9 \'80\'85})") << "café €…";
    QTest::newRow("cp1251") << QByteArray(R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2})") << "Привет";
    // \f1 carries \fcharset161, so \'e1 reads as Greek α; \f0 has no charset and falls back to the
    // \ansicpg code page.
    QTest::newRow("font charset") << QByteArray(
        R"({\rtf1\ansi{\fonttbl{\f0 Arial;}{\f1\fcharset161 Greek;}}\f1 \'e1\f0 \'e1})")
                                  << "αá";
    // Leaving the group restores the font, so the same byte \'c0 reads through cp1251 inside and
    // cp1252 outside.
    QTest::newRow("group keeps its font")
        << QByteArray(R"({\rtf1{\fonttbl{\f1\fcharset204 Cyr;}}{\f1 \'c0}\'c0})") << "АÀ";
    QTest::newRow("UTF-8 code page") << QByteArray(R"({\rtf1\ansicpg65001 \'c3\'a9})") << "é";
    // A code page the reader cannot map is read as cp1252.
    QTest::newRow("unknown code page reads as cp1252") << QByteArray(R"({\rtf1\ansicpg99999 \'e9})") << "é";
    QTest::newRow("literal UTF-8") << QByteArray("{\\rtf1 caf\xc3\xa9}") << "café";
    // Raw bytes that form valid UTF-8 are read as UTF-8; a lone high byte falls back to the code
    // page.
    QTest::newRow("literal byte that is not UTF-8") << QByteArray("{\\rtf1 caf\xe9}") << "café";

    // Documents as applications write them.
    QTest::newRow("word processor") << QByteArray(wordDocument) << "Dear Renée,\nZdraví Žáč\t42\n";
    QTest::newRow("text editor") << QByteArray(editorDocument) << "Hello “world”\nsecond line €";

    // Broken documents give what could be read.
    QTest::newRow("empty document") << QByteArray(R"({\rtf1})") << "";
    QTest::newRow("bare header") << QByteArray(R"({\rtf)") << "";
    // An unclosed group still yields the text read before the data ran out.
    QTest::newRow("unclosed group") << QByteArray(R"({\rtf1 abc{\b def)") << "abcdef";
    // Anything after the brace that closes the outermost group is ignored.
    QTest::newRow("text after the end") << QByteArray(R"({\rtf1 abc}}def)") << "abc";
    QTest::newRow("truncated control word") << QByteArray(R"({\rtf1 abc\)") << "abc";
    QTest::newRow("truncated escape") << QByteArray(R"({\rtf1 abc\'e)") << "abc";
    QTest::newRow("truncated \\u") << QByteArray(R"({\rtf1 abc\u)") << "abc";
    QTest::newRow("huge \\u") << QByteArray(R"({\rtf1 a\u99999999999999999999? b})") << "a b";
    // An oversized skip count stops at the closing brace of its group, so "g" after it is read.
    QTest::newRow("huge \\uc") << QByteArray(R"({\rtf1 a{\uc99999999999 \u233 bcdef}g})") << "aég";
    // A \bin length past the end of the data swallows everything after it.
    QTest::newRow("huge \\bin") << QByteArray(R"({\rtf1 a\bin99999999999 xyz})") << "a";
    // A negative \bin length takes no bytes, so "b" is read as text.
    QTest::newRow("negative \\bin") << QByteArray(R"({\rtf1 a\bin-5 b})") << "ab";
    // The length is given explicitly because the literal holds a NUL that would otherwise end it;
    // the NUL is dropped.
    QTest::newRow("NUL byte") << QByteArray("{\\rtf1 a\0b}", 11) << "ab";
}

void CaptureTextTest::rtfText()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);
    // Every row here is valid RTF, so even an empty document must yield a value, not nullopt.
    const std::optional<QString> read = rtfToPlainText(rtf);
    QVERIFY(read.has_value());
    QCOMPARE(*read, text);
}

void CaptureTextTest::rtfRefusesOtherData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks") << QByteArray(" \r\n\t");
    QTest::newRow("plain text") << QByteArray("hello {\\rtf1 x}");
    QTest::newRow("no brace") << QByteArray("\\rtf1 x}");
    // The header must be exactly the lowercase control word rtf directly after "{"; a longer word
    // or upper case is refused.
    QTest::newRow("other control word") << QByteArray("{\\rtfx1 x}");
    QTest::newRow("upper case") << QByteArray("{\\RTF1 x}");
}

void CaptureTextTest::rtfRefusesOtherData()
{
    QFETCH(QByteArray, data);
    QCOMPARE(rtfToPlainText(data), std::nullopt);
    // Leading blanks are allowed before the header, so each refused input is also tried with
    // blanks in front to show they are not what causes the refusal.
    QCOMPARE(rtfToPlainText(" \n\t" + data), std::nullopt);
}

void CaptureTextTest::rtfSurvivesDeepNesting()
{
    // Builds "{\rtf1 a", depth opening braces, inner, depth closing braces and "c}".
    const auto nested = [](int depth, const QByteArray& inner) {
        return "{\\rtf1 a" + QByteArray(depth, '{') + inner + QByteArray(depth, '}') + "c}";
    };
    QCOMPARE(rtfToPlainText(nested(500, "b")), QString("abc"));
    // Text nested too deep is dropped, and the document goes on after it.
    QCOMPARE(rtfToPlainText(nested(200000, "b\\par")), QString("ac"));
    // Two hundred thousand unclosed groups after "x" must neither crash nor lose the text read
    // before them.
    QCOMPARE(rtfToPlainText("{\\rtf1 x" + QByteArray(200000, '{')), QString("x"));
}

void CaptureTextTest::imageSource_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("source");

    QTest::newRow("double quotes") << R"(<img src="https://a.org/b.png" alt="x">)" << true << "https://a.org/b.png";
    QTest::newRow("single quotes") << "<img src='b.png'>" << true << "b.png";
    // A src on a tag other than img is not taken; only img tags are searched.
    QTest::newRow("text before img") << R"(<p src="no">Hi</p><img class="c" src="b.png">)" << true << "b.png";
    QTest::newRow("first img only") << R"(<img src="1.png"><img src="2.png">)" << true << "1.png";
    // A quoted value missing its closing quote runs to the end of the text.
    QTest::newRow("unterminated value") << R"(<img src="b.png)" << true << "b.png";
    QTest::newRow("no img") << R"(<p src="a.png">text</p>)" << false << "";
    // Matching is case-sensitive: upper-case IMG or SRC is not found.
    QTest::newRow("upper-case tag") << R"(<IMG SRC="a.png">)" << false << "";
    QTest::newRow("no src") << R"(<img alt="x">)" << false << "";
    // Only quoted values are read.
    QTest::newRow("unquoted src") << "<img src=a.png>" << false << "";
    // An empty value counts as no source at all.
    QTest::newRow("empty src") << R"(<img src="" alt="photo">)" << false << "";
    QTest::newRow("empty single-quoted src") << "<img src='' alt='photo'>" << false << "";
    QTest::newRow("ends after src") << R"(<img src=")" << false << "";
    QTest::newRow("ends at img") << "text <img" << false << "";
    QTest::newRow("empty text") << "" << false << "";
}

void CaptureTextTest::imageSource()
{
    QFETCH(QString, html);
    QFETCH(bool, found);
    QFETCH(QString, source);
    // The leading :: calls the free function, which the slot of the same name would otherwise
    // hide.
    const std::optional<QString> answer = ::imageSource(html);
    QCOMPARE(answer.has_value(), found);
    if (found)
        QCOMPARE(*answer, source);
}

void CaptureTextTest::htmlHoldsOnlyAnImage_data()
{
    QTest::addColumn<QString>("html");
    QTest::addColumn<bool>("onlyImage");

    // As browsers offer it beside the picture of "Copy Image".
    QTest::newRow("Chromium") << R"(<meta charset='utf-8'><img src="https://example.org/pic.png"/>)" << true;
    // The ">" inside the quoted alt value does not end the tag, and comments and line breaks
    // around the image count as nothing to read.
    QTest::newRow("Firefox")
        << "<html><body>\n<!--StartFragment--><img src=\"file:///home/u/pic.png\" alt=\"A > B\"><!--EndFragment-->\n"
           "</body>\n</html>"
        << true;
    // Text inside head, title, style and script is ignored, &nbsp; and &#160; count as blanks, and
    // upper-case tags are recognised here, unlike in imageSource.
    QTest::newRow("head, style and script hold nothing to read")
        << "<HTML><HEAD><TITLE>Cat</TITLE><style>p{}</style></HEAD><script>var a = 1;</script>"
           "&nbsp;<IMG SRC='cat.png'>&#160;</HTML>"
        << true;
    QTest::newRow("a caption") << R"(<img src="cat.png"><p>A cat</p>)" << false;
    QTest::newRow("a word before") << R"(Look <img src="cat.png">)" << false;
    // A character reference other than a no-break space counts as readable text.
    QTest::newRow("a character reference") << R"(<img src="cat.png">&amp;)" << false;
    QTest::newRow("no image") << "<p> </p>" << false;
    QTest::newRow("image named in a comment only") << "<!-- <img src=x> -->" << false;
    // An unclosed comment or script hides the rest of the text, and an img tag counts even with an
    // unquoted src that imageSource would not read.
    QTest::newRow("unclosed comment") << "<img src=a.png><!-- text" << true;
    QTest::newRow("unclosed script") << "<img src=a.png><script>text" << true;
    QTest::newRow("empty") << "" << false;
}

void CaptureTextTest::htmlHoldsOnlyAnImage()
{
    QFETCH(QString, html);
    QFETCH(bool, onlyImage);
    // The leading :: reaches the free function hidden by the slot's own name.
    QCOMPARE(::htmlHoldsOnlyAnImage(html), onlyImage);
}

void CaptureTextTest::compoundText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // What Xlib (Xutf8TextListToTextProperty) makes of these texts.
    QTest::newRow("Latin-1 without escapes") << QByteArray("Gr\xfc\xdf"
                                                           "e\nzwei")
                                             << "Grüße\nzwei";
    // ESC "-" designates a 96-character set for the high half, here to read the euro sign, per the
    // row name.
    QTest::newRow("Latin-9 for the euro") << QByteArray("Gr\xfc\xdf"
                                                        "e \x1b-b\xa4")
                                          << "Grüße €";
    QTest::newRow("Cyrillic") << QByteArray("\x1b-L\xbf\xe0\xd8\xd2\xd5\xe2") << "Привет";
    QTest::newRow("Greek") << QByteArray("\x1b-F\xc5\xeb\xeb\xdc\xe4\xe1") << "Ελλάδα";
    QTest::newRow("Latin-2 and back") << QByteArray("Zdrav\xed \x1b-B\xae\x1b-A\xe1\x1b-B\xe8") << "Zdraví Žáč";
    // ESC "$(" puts a two-byte set in the low half, so each pair of printable bytes makes one
    // character.
    QTest::newRow("Japanese in GL") << QByteArray("\x1b$(BF|K\\8l") << "日本語";
    QTest::newRow("Korean in GL") << QByteArray("\x1b$(CGQ19>n") << "한국어";
    // ESC "$)" puts the two-byte set in the high half instead.
    QTest::newRow("Chinese in GR") << QByteArray("\x1b$)A\xd6\xd0\xce\xc4") << "中文";
    // ESC "%G" starts a UTF-8 segment that ESC "%@" ends, after which plain Latin-1 reading
    // resumes.
    QTest::newRow("UTF-8 segment") << QByteArray("\x1b%G\xf0\x9f\x98\x80\x1b%@ x") << "😀 x";
    // The two bytes after ESC "%/1" give the length as (first − 128) × 128 + (second − 128) = 12,
    // covering the set name, the 0x02 separator and one data byte.
    QTest::newRow("extended segment") << QByteArray("a\x1b%/1\x80\x8ciso8859-15\x02\xa4"
                                                    "b")
                                      << "a€b";
    // The 0x9B direction sequences add no text.
    QTest::newRow("direction marks") << QByteArray("\x9b"
                                                   "1]ab\x9b]")
                                     << "ab";

    // Broken text gives what can be read.
    QTest::newRow("unknown set") << QByteArray("a\x1b-Z\xe9"
                                               "b")
                                 << QString("a") + QChar::ReplacementCharacter + "b";
    // An escape cut off at the end is dropped, keeping what came before it.
    QTest::newRow("escape at the end") << QByteArray("a\x1b$") << "a";
    // A two-byte character missing its second byte becomes a replacement character.
    QTest::newRow("half a character") << QByteArray("\x1b$(BF|K") << QString("日") + QChar::ReplacementCharacter;
    // A UTF-8 segment with no closing escape runs to the end.
    QTest::newRow("unterminated UTF-8 segment") << QByteArray("\x1b%G\xc3\xa9t\xc3\xa9") << "été";
    // A declared length longer than the data is cut to what remains.
    QTest::newRow("segment longer than the text") << QByteArray("\x1b%/1\x80\xffutf-8\x02\xc3\xa9") << "é";
}

void CaptureTextTest::compoundText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeCompoundText(bytes), text);
}

// No QApplication is created, since none of these readers needs one.
QTEST_APPLESS_MAIN(CaptureTextTest)
#include "capture_text_test.moc"
