#pragma once
// The properties that the fuzz programs check, one function per target. Each
// returns an empty text when the input passes and a description of the fault
// otherwise. They are shared by the fuzz programs and by the test that
// replays the inputs which once found a fault, so a mended fault stays mended
// in every ordinary build.

#include "app/research_widget.h"
#include "link/text_rules.h"
#include "link/base64.h"
#include "link/json.h"
#include "panels/pmid.h"

#include <QByteArray>
#include <QLineEdit>
#include <QString>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk::fuzz {

// Hands out the fuzzer's bytes as the pieces of a structured input; once the
// bytes run out every read gives zero, so every input means something.
class ByteReader {
public:
    ByteReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(size) {}
    bool done() const { return m_pos >= m_size; }
    std::uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    std::uint16_t unit() { return std::uint16_t(byte() | (byte() << 8)); }
    std::uint64_t u64()
    {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(byte()) << (8 * i);
        return v;
    }
    QByteArray rest()
    {
        const QByteArray r(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(m_size - m_pos));
        m_pos = m_size;
        return r;
    }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Text from raw bytes in one of two readings: UTF-8 (what a frame carries)
// or raw UTF-16 units (lone surrogates and U+0000 included).
inline QString text_from(const QByteArray &bytes, bool utf16)
{
    if (!utf16) return QString::fromUtf8(bytes);
    return QString(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
}

// ------------------------------------------------------------ outbound writer

// What a value reads as once written and read back: members without a value
// are left out, and numbers that JSON cannot hold are written as null.
inline JValue as_written(const JValue &v)
{
    switch (v.kind()) {
    case JValue::Kind::Absent: return JValue::null();
    case JValue::Kind::Number:
        return std::isfinite(v.toNumber().value) || (v.toNumber().whole && !v.toNumber().text.isEmpty())
                   ? v
                   : JValue::null();
    case JValue::Kind::Array: {
        JArray items;
        for (const JValue &item : v.toArray()) items.push_back(as_written(item));
        return JValue(std::move(items));
    }
    case JValue::Kind::Object: {
        JObject members;
        for (const auto &[key, value] : v.toObject())
            if (!value.isAbsent()) members.emplace_back(key, as_written(value));
        return JValue(std::move(members));
    }
    default: return v;
    }
}

inline QString build_text(ByteReader &in)
{
    const int n = in.byte() % 24;
    QString s;
    for (int i = 0; i < n; ++i) {
        // Mostly interesting units: ASCII controls and quotes, non-ASCII, surrogates.
        const std::uint8_t pick = in.byte();
        switch (pick % 4) {
        case 0: s.append(QChar(char16_t(pick >> 2))); break;           // U+0000..U+003F
        case 1: s.append(QChar(char16_t(0x20 + (pick >> 2) + 32))); break; // printable ASCII
        default: s.append(QChar(char16_t(in.unit()))); break;           // any unit at all
        }
    }
    return s;
}

inline JValue build_value(ByteReader &in, int depth, bool allowAbsent)
{
    const int op = in.byte() % (depth > 12 ? 6 : 8);
    switch (op) {
    case 0: return JValue::null();
    case 1: return JValue(bool(in.byte() & 1));
    case 2: return JValue(qint64(in.u64()));
    case 3: {
        double d;
        const std::uint64_t bits = in.u64();
        std::memcpy(&d, &bits, sizeof d);
        return JValue(d);
    }
    case 4: return JValue(build_text(in));
    case 5: return allowAbsent ? JValue() : JValue(QString());
    case 6: {
        JArray items;
        for (int n = in.byte() % 6; n > 0; --n) items.push_back(build_value(in, depth + 1, false));
        return JValue(std::move(items));
    }
    default: {
        JObject members;
        for (int n = in.byte() % 6; n > 0; --n) {
            QString key = build_text(in);
            members.emplace_back(std::move(key), build_value(in, depth + 1, true));
        }
        return JValue(std::move(members));
    }
    }
}

inline QString wire_problem(const QByteArray &wire)
{
    for (qsizetype i = 0; i < wire.size(); ++i) {
        const auto c = static_cast<unsigned char>(wire[i]);
        if (c < 0x20 || c > 0x7E)
            return QStringLiteral("byte %1 at %2 is outside printable ASCII").arg(c).arg(i);
    }
    return {};
}

// Writes a value, reads it back and writes it again: the wire text is pure
// printable ASCII, reads back to the same value and is written the same way.
inline QString writer_problem(const JValue &value)
{
    const QByteArray wire = write_json(value);
    if (QString why = wire_problem(wire); !why.isEmpty()) return why;
    JValue back;
    if (!parse_json(QString::fromLatin1(wire), back, 10000)) return QStringLiteral("written text does not parse: ") + QString::fromLatin1(wire.left(200));
    if (!(back == as_written(value))) return QStringLiteral("read back differs: ") + QString::fromLatin1(wire.left(200));
    if (write_json(back) != wire) return QStringLiteral("written twice differs: ") + QString::fromLatin1(wire.left(200));
    return {};
}

// First byte even: a value built from the bytes; odd: the rest read as a
// frame the box might send, parsed, then put through the writer.
inline QString check_writer(const std::uint8_t *data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t mode = in.byte();
    if ((mode & 1) == 0) return writer_problem(build_value(in, 0, false));
    JValue parsed;
    if (!parse_json(text_from(in.rest(), mode & 2), parsed)) return {};
    return writer_problem(parsed);
}

// ------------------------------------------------------------ Base64 save decoder

inline bool in_alphabet(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
}

// The lenient rule spelled out plainly: keep the alphabet's characters, skip
// everything else; "=" after at least two characters of a group counts toward
// that group's padding (a data character in between starts the count again),
// and a complete padding ends the data. Without complete padding the data
// characters must make whole groups. The kept characters are then decoded by
// Qt's own decoder.
inline bool reference_decode(const QString &text, QByteArray &out)
{
    QByteArray kept;
    int pads = 0;
    bool complete = false;
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'=') {
            const int inGroup = int(kept.size() % 4);
            if (inGroup >= 2 && inGroup + ++pads >= 4) {
                complete = true;
                break;
            }
            continue;
        }
        if (!in_alphabet(c)) continue;
        pads = 0;
        kept.append(char(c));
    }
    if (!complete && kept.size() % 4 != 0) return false;
    while (kept.size() % 4 != 0) kept.append('=');
    out = QByteArray::fromBase64(kept);
    return true;
}

// First byte even: bytes encoded and decoded back; odd: the rest as a text
// (Latin-1 or UTF-16) decoded by both decoders, which must agree.
inline QString check_base64(const std::uint8_t *data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t mode = in.byte();
    const QByteArray rest = in.rest();
    if ((mode & 1) == 0) {
        const QByteArray text = base64_encode(rest.constData(), rest.size());
        if (text.size() != 4 * ((rest.size() + 2) / 3)) return QStringLiteral("encoded length %1").arg(text.size());
        QByteArray back;
        QString error;
        if (!base64_decode_lenient(QString::fromLatin1(text), back, error)) return QStringLiteral("own text rejected: ") + error;
        if (back != rest) return QStringLiteral("round trip changed the bytes");
        // The upload encoder, on both of its paths, writes the same text.
        QString direct(text.size(), Qt::Uninitialized), plain(text.size(), Qt::Uninitialized);
        base64_encode_to(rest.constData(), rest.size(), reinterpret_cast<char16_t *>(direct.data()));
        base64_encode_plain_to(rest.constData(), rest.size(), reinterpret_cast<char16_t *>(plain.data()));
        if (direct != QLatin1String(text)) return QStringLiteral("upload encoder differs");
        if (plain != QLatin1String(text)) return QStringLiteral("plain upload encoder differs");
        return {};
    }
    const QString text = (mode & 2) ? text_from(rest, true) : QString::fromLatin1(rest);
    QByteArray mine, theirs;
    QString error;
    const bool ok = base64_decode_lenient(text, mine, error);
    const bool refOk = reference_decode(text, theirs);
    if (ok != refOk) return QStringLiteral("decoder says %1, reference says %2 (%3)").arg(ok).arg(refOk).arg(error);
    if (!ok && error.isEmpty()) return QStringLiteral("failure without a description");
    if (ok && mine != theirs) return QStringLiteral("decoded bytes differ from the reference");
    return {};
}

// ------------------------------------------------------------ PMID scanner

// A decimal digit of any script, as the scanner's \d reads it.
inline bool is_decimal_digit(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }

// Citations found by walking the text by hand: "[PMID", white space of the
// client's set, six to nine decimal digits, "]", leftmost first.
struct RefCitation {
    qsizetype start;
    qsizetype length;
    QString pmid;
};

inline std::vector<RefCitation> reference_citations(const QString &text)
{
    std::vector<RefCitation> found;
    const qsizetype n = text.size();
    auto codePointAt = [&](qsizetype i, qsizetype *width) -> char32_t {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            *width = 2;
            return QChar::surrogateToUcs4(c, text.at(i + 1));
        }
        *width = 1;
        return c.unicode();
    };
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        bool matched = false;
        if (text.mid(i, 5) == QStringLiteral("[PMID")) {
            j = i + 5;
            qsizetype spaces = 0;
            while (j < n && is_space(text.at(j).unicode())) { ++j; ++spaces; }
            const qsizetype digitsStart = j;
            int digits = 0;
            while (j < n) {
                qsizetype w = 1;
                if (!is_decimal_digit(codePointAt(j, &w))) break;
                j += w;
                ++digits;
            }
            if (spaces > 0 && digits >= 6 && digits <= 9 && j < n && text.at(j) == u']') {
                found.push_back({i, j + 1 - i, text.mid(digitsStart, j - digitsStart)});
                i = j + 1;
                matched = true;
            }
        }
        if (!matched) ++i;
    }
    return found;
}

// The pieces cover the text exactly, in order, none empty; the citations are
// those that the hand-written walk finds.
inline QString pmid_problem(const QString &text)
{
    const std::vector<PmidPiece> pieces = scan_pmid_citations(text);
    qsizetype pos = 0;
    std::vector<RefCitation> citations;
    for (const PmidPiece &p : pieces) {
        if (p.start != pos) return QStringLiteral("gap or overlap at %1").arg(pos);
        if (p.length <= 0) return QStringLiteral("empty piece at %1").arg(pos);
        if (p.isCitation()) citations.push_back({p.start, p.length, p.pmid});
        pos += p.length;
    }
    if (pos != text.size()) return QStringLiteral("pieces end at %1 of %2").arg(pos).arg(text.size());
    const std::vector<RefCitation> expected = reference_citations(text);
    if (citations.size() != expected.size())
        return QStringLiteral("%1 citations, the walk finds %2").arg(citations.size()).arg(expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const RefCitation &a = citations[k], &b = expected[k];
        if (a.start != b.start || a.length != b.length || a.pmid != b.pmid)
            return QStringLiteral("citation %1 differs: at %2+%3 \"%4\", the walk: at %5+%6 \"%7\"")
                .arg(k).arg(a.start).arg(a.length).arg(a.pmid).arg(b.start).arg(b.length).arg(b.pmid);
    }
    return {};
}

// First byte odd: the rest read as UTF-16 units, else as UTF-8.
inline QString check_pmid(const std::uint8_t *data, std::size_t size)
{
    ByteReader in(data, size);
    const std::uint8_t mode = in.byte();
    return pmid_problem(text_from(in.rest(), mode & 1));
}

// ------------------------------------------------------------ inbound path

// A headless application fed frames as the link would hand them over, with
// text typed into every input beforehand: whatever arrives, the typed text
// must stay as it was.
class InboundHarness {
public:
    InboundHarness()
    {
        AppOptions options;
        options.start_link = false; // no link: frames come from the fuzzer alone
        app = std::make_unique<ResearchWidget>(options);
        typeInputs();
    }

    // One parsed message, queued and drained as the pump does.
    void deliver(const JValue &message)
    {
        app->_q->post(Event{Event::Kind::Msg, false, message});
        app->_drain();
        ++m_fed;
        if (m_fed % 256 == 0) shed();
    }

    // One frame: parsed as the link parses it (a frame that does not parse
    // is dropped there), then delivered.
    void feed(const QString &frame)
    {
        JValue v;
        if (parse_json(frame, v)) deliver(v);
    }

    // The first byte sets the scene: research mode on or off (bit 0), the
    // frame read as UTF-16 units rather than UTF-8 (bit 1), a link loss just
    // before the frame (bit 2), and an exchange under way (bit 3). The rest
    // is the frame.
    void feed(const std::uint8_t *data, std::size_t size)
    {
        ByteReader in(data, size);
        const std::uint8_t mode = in.byte();
        app->_apply_edge_state(JValue(bool(mode & 1)));
        if (mode & 4) app->_q->post(Event{Event::Kind::Conn, false, {}});
        if (mode & 8) {
            app->_active = QStringLiteral("write");
            app->_ocr_busy->store(true);
            app->_asr_busy->store(true);
        }
        feed(text_from(in.rest(), mode & 2));
    }

    QString damage() const
    {
        if (app->_w_in->wholeText() != m_write) return QStringLiteral("the writing input changed");
        if (app->_q_in->wholeText() != m_query) return QStringLiteral("the query input changed");
        if (app->_d_in->wholeText() != m_draw) return QStringLiteral("the drawing input changed");
        if (app->_host->text() != m_host) return QStringLiteral("the Box field changed");
        return {};
    }

    // Long runs keep appending to the views and histories; empty them now and
    // then so that one process can take millions of inputs.
    void shed()
    {
        for (TextBox *view : {app->_w_out, app->_q_out, app->_dg_out, app->_o_out, app->_a_tx, app->_a_sum})
            view->empty();
        for (auto &entry : app->_hist) entry.second.clear();
    }

    std::unique_ptr<ResearchWidget> app;

private:
    void typeInputs()
    {
        app->_w_in->replaceAll(QStringLiteral("草稿：Intro 第一段\u00a0保留\n"));
        app->_q_in->replaceAll(QStringLiteral("SGLT2 與心衰竭？ 🫀"));
        app->_d_in->replaceAll(QStringLiteral("心臟示意圖\u200f עברית"));
        app->_host->setText(QStringLiteral("ws://127.0.0.1:9/typed"));
        m_write = app->_w_in->wholeText();
        m_query = app->_q_in->wholeText();
        m_draw = app->_d_in->wholeText();
        m_host = app->_host->text();
    }

    QString m_write, m_query, m_draw, m_host;
    std::uint64_t m_fed = 0;
};

} // namespace vesk::fuzz
