// The shared text rules: the white-space set, trimming, code points, base names.

#include "link/text_rules.h"
#include "link/protocol.h"

#include <QTest>

using namespace vesk;

// Checks the shared text functions, and the choice of the default address, against fixed tables of
// input and expected result. A slot whose name ends in _data fills a table, and Qt Test then runs
// the slot of the same name once per row. The two meet only through the column names and types, so
// a column renamed or retyped in one must change in the other. Two slots have no table and compare
// values directly. No slot leaves state for another, so their order does not matter.
class TestTextRules : public QObject {
    Q_OBJECT
private slots:
    void whiteSpaceSet_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<bool>("space");
        const uint spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x85, 0xA0, 0x1680,
                               0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
        for (uint c : spaces) QTest::addRow("U+%04X", c) << c << true;
        // Many of these sit right beside a member of the set: 0x08 before 0x09, 0x0E after 0x0D,
        // 0x84 and 0x86 around 0x85. A range that is one too wide fails here. The zero-width
        // characters U+200B, U+200C, U+2060 and U+FEFF count as text.
        const uint others[] = {0x08, 0x0E, 0x1B, 0x21, 0x84, 0x86, 0x200B, 0x200C, 0x2027, 0x2060, 0xFEFF, 0x3001, 0x1F600};
        for (uint c : others) QTest::addRow("U+%04X", c) << c << false;
    }
    void whiteSpaceSet()
    {
        QFETCH(uint, code);
        QFETCH(bool, space);
        QCOMPARE(is_space(char32_t(code)), space);
    }

    void trimming_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("trimmed");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("blanks only") << " \t\n" << "";
        QTest::newRow("inner kept") << "  a \n b  " << "a \n b";
        QTest::newRow("information separators") << QString::fromUtf16(u"\u001c\u001fx\u001e\u001d") << "x";
        QTest::newRow("nbsp and ideographic") << QString::fromUtf16(u"\u00a0\u3000問題\u3000\u00a0") << QString::fromUtf16(u"問題");
        QTest::newRow("zero width space is text") << QString::fromUtf16(u"\u200bx\u200b") << QString::fromUtf16(u"\u200bx\u200b");
        QTest::newRow("pictograph kept") << QString::fromUtf8(" 😀 ") << QString::fromUtf8("😀");
    }
    void trimming()
    {
        QFETCH(QString, input);
        QFETCH(QString, trimmed);
        QCOMPARE(trim(input), trimmed);
        // is_blank has no column of its own: it must hold exactly when trimming leaves nothing,
        // the empty string included.
        QCOMPARE(is_blank(input), trimmed.isEmpty());
    }

    void codePoints()
    {
        const QString s = QString::fromUtf8("a😀b中");
        // size() counts UTF-16 units and the pictograph takes two, so 1 + 2 + 1 + 1 = 5 units make
        // 4 code points. Cutting after two code points below therefore keeps three units.
        QCOMPARE(s.size(), 5);
        QCOMPARE(cp_length(s), 4);
        QCOMPARE(cp_left(s, 2), QString::fromUtf8("a😀"));
        QCOMPARE(cp_left(s, 1), QStringLiteral("a"));
        QCOMPARE(cp_left(s, 10), s);
        QCOMPARE(cp_left(s, 0), QString());
        // A lone surrogate counts as one code point and is never split further.
        const QString lone = QString(QChar(0xD800)) + u'x';
        // No low surrogate follows 0xD800, so it forms no pair with the x and each counts as one.
        QCOMPARE(cp_length(lone), 2);
        QCOMPARE(cp_left(lone, 1), QString(QChar(0xD800)));
    }

    void drawingWithoutShaping_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("plain");
        const auto row = [](const char *name, const QString &text, bool plain) {
            QTest::newRow(name) << text << plain;
        };
        row("empty", QString(), true);
        row("digest prose", QStringLiteral("心衰竭住院風險（HR 0.74, 95% CI 0.65–0.85）[PMID 38123456]。\n\t下一段"), true);
        row("greek and micro sign", QStringLiteral("β-blocker 5 μg, α=0.05, 5 µg"), true);
        row("cyrillic, kana, bopomofo", QStringLiteral("Москва カタカナ ひらがな ㄅㄆㄇ"), true);
        // Arabic-Indic digits pass while the Arabic letters further down do not, so the script's
        // block alone cannot decide.
        row("digits of other scripts", QStringLiteral("[PMID ３４５６７８] [PMID \u0663\u0664\u0665\u0666\u0667\u0668]"), true);
        row("odd white space", QStringLiteral("a\u00a0b\u3000c\u2028d"), true);
        row("single pictograph", QStringLiteral("📌 重點 🩺"), true);
        // These accents must stay single code points in the source. An editor that decomposes them
        // would turn this row into the combining case below, which expects false.
        row("precomposed accent", QStringLiteral("Sjögren, café"), true);
        row("combining accent", QStringLiteral("cafe\u0301"), false);
        row("joiner sequence", QStringLiteral("👩\u200d⚕"), false);
        row("emoji presentation selector", QStringLiteral("❤\ufe0f"), false);
        row("flag", QStringLiteral("🇹🇼"), false);
        row("skin tone", QStringLiteral("👍🏽"), false);
        row("arabic letters", QStringLiteral("مرحبا"), false);
        row("devanagari", QStringLiteral("हिन्दी"), false);
        row("hangul", QStringLiteral("한국어"), false);
        row("soft hyphen", QStringLiteral("hyphen\u00adation"), false);
        row("zero-width space", QStringLiteral("a\u200bb"), false);
        // is_space accepts U+001F, yet it is not plain here, so the white-space set cannot stand
        // in for this rule.
        row("information separator", QStringLiteral("[PMID\u001f123456]"), false);
        row("lone surrogate", QString(QChar(0xD800)) + QStringLiteral("a"), false);
    }

    void drawingWithoutShaping()
    {
        QFETCH(QString, text);
        QFETCH(bool, plain);
        QCOMPARE(draws_without_shaping(text), plain);
    }

    void baseNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("folders") << "/home/u/錄音 檔/會議 2026.wav" << "會議 2026.wav";
        QTest::newRow("bare") << "scan.png" << "scan.png";
        // The name is what follows the last slash, so a path ending in one gives an empty name,
        // not "dir".
        QTest::newRow("trailing slash") << "/tmp/dir/" << "";
#ifdef Q_OS_WIN
        QTest::newRow("backslash") << "C:\\a\\b.png" << "b.png";
#else
        QTest::newRow("backslash is a character") << "/x/a\\b.png" << "a\\b.png";
#endif
    }
    void baseNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(base_name(path), name);
    }

    // A request's first words as the name a save dialog proposes.
    void fileNameWords_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        QTest::newRow("short request whole") << "Draft an introduction" << "Draft an introduction";
        // The result has 27 characters; adding " study" would make 33, past the limit of 30, so
        // the whole word is dropped.
        QTest::newRow("whole words up to the limit")
            << "Draft the introduction of a study on sepsis mortality" << "Draft the introduction of a";
        // With no blank to break at, the text is cut at exactly 30 code points, in the middle of
        // the sentence.
        QTest::newRow("Chinese without blanks is cut")
            << "請幫我草擬一段關於敗血症死亡率與早期抗生素治療時機的研究引言，約三百字"
            << "請幫我草擬一段關於敗血症死亡率與早期抗生素治療時機的研究引言";
        QTest::newRow("line breaks and odd blanks become one blank")
            << QString::fromUtf16(u"  大綱：\n\n- 背景\u3000\t方法  ") << "大綱： - 背景 方法";
        QTest::newRow("characters no file system takes")
            << "HR <0.74> a/b c\\d e:f \"g\" h|i j? k*" << "HR 0.74 ab cd ef g hi j k";
        // U+0085 belongs to the white-space set and becomes a blank, while U+0001 and U+007F
        // vanish and join their neighbours.
        QTest::newRow("control characters") << QString::fromUtf16(u"a\u0001b\u007fc\u0085d") << "abc d";
        // Dots and blanks alternate at the end, so they have to be stripped together; one pass for
        // each would leave some behind.
        QTest::newRow("dots and blanks at the ends") << "...hidden name. . " << "hidden name";
        QTest::newRow("pictograph counts once") << QString::fromUtf8("🩺 聽診") << QString::fromUtf8("🩺 聽診");
        QTest::newRow("nothing usable") << " ?*/ \n" << "";
        QTest::newRow("a device name") << "con" << "";
        // Windows reserves device names in either case and with an extension too, so the part
        // before the dot decides.
        QTest::newRow("a device name with a dot") << "NUL.txt" << "";
        QTest::newRow("a numbered device") << "com1" << "";
        QTest::newRow("not a device") << "console" << "console";
        QTest::newRow("COM0 is no device") << "COM0" << "COM0";
    }
    void fileNameWords()
    {
        QFETCH(QString, text);
        QFETCH(QString, name);
        QCOMPARE(file_name_words(text, 30), name);
        // The limit counts code points, not UTF-16 units, and is checked for every row, shortened
        // or not.
        QVERIFY(cp_length(name) <= 30);
    }

    // The built-in address is only ever computed, never connected to.
    void defaultUrlFromEnvironment()
    {
        // nullopt stands for a variable that is not set, and only then is the built-in address
        // used. An empty value is a value and comes back empty.
        QCOMPARE(default_ws_url(std::nullopt), QStringLiteral("ws://192.168.50.1:8766"));
        QCOMPARE(default_ws_url(QString()), QString());              // set but empty counts
        QCOMPARE(default_ws_url(QStringLiteral("ws://127.0.0.1:9")), QStringLiteral("ws://127.0.0.1:9"));
    }
};

// No GUI application is created, so the functions tested here must work without fonts or a screen,
// draws_without_shaping included.
QTEST_GUILESS_MAIN(TestTextRules)
#include "test_text_rules.moc"
