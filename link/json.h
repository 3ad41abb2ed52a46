#pragma once
// The JSON values that travel between the client and the box.
//
// Qt's JSON classes sort object members and cannot tell whether a number was
// written whole (8 and 8.0 read alike), and both matter here: outbound members
// go in a fixed order, and numbers shown to the user print as the box wrote
// them. Hence a small value type of our own with an order-keeping object.

#include <QString>
#include <QByteArray>
#include <memory>
#include <utility>
#include <variant>
#include <vector>
#include <initializer_list>

namespace vesk {

class JValue;
using JArray = std::vector<JValue>;
using JObject = std::vector<std::pair<QString, JValue>>;

struct JNumber {
    double value = 0;
    bool whole = false;  // written as plain digits, without fraction or exponent
    QString text;        // the token as written (kept for whole numbers and oddities)
};

class JValue {
public:
    enum class Kind { Absent, Null, Bool, Number, String, Array, Object };

    JValue() = default; // absent
    static JValue null();
    JValue(bool b);
    JValue(int n);
    JValue(qint64 n);
    JValue(double d);
    JValue(const char *s);
    JValue(const QString &s);
    JValue(JArray a);
    JValue(JObject o);
    static JValue number(const JNumber &n);
    // An ordered object: members are written in the order given.
    static JValue object(std::initializer_list<std::pair<QString, JValue>> members);

    Kind kind() const { return m_kind; }
    bool isAbsent() const { return m_kind == Kind::Absent; }
    bool isNull() const { return m_kind == Kind::Null; }
    bool isBool() const { return m_kind == Kind::Bool; }
    bool isNumber() const { return m_kind == Kind::Number; }
    bool isString() const { return m_kind == Kind::String; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isObject() const { return m_kind == Kind::Object; }

    bool toBool() const;                 // the bool held, else false
    const JNumber &toNumber() const;     // the number held, else a zero
    QString toString() const;            // the text held, else empty
    const JArray &toArray() const;       // the list held, else an empty one
    const JObject &toObject() const;     // the object held, else an empty one

    // Member lookup on an object; absent for a missing member or a non-object.
    // With a repeated name the last one counts, as most JSON readers do.
    const JValue &operator[](const QString &key) const;
    const JValue &operator[](const char *key) const { return (*this)[QString::fromLatin1(key)]; }
    bool contains(const QString &key) const;

    // Truth: absent, null, false, zero, "", [] and {} are false; all else true.
    bool truthy() const;

    // Text of a member that the box sends as a text: the text itself; absent,
    // null and every other kind give the empty text.
    QString text() const;

    bool operator==(const JValue &other) const;

private:
    Kind m_kind = Kind::Absent;
    std::variant<std::monostate, bool, JNumber, QString,
                 std::shared_ptr<const JArray>, std::shared_ptr<const JObject>> m_data;
};

// Number text: a whole number prints as written ("12"); any other number in
// the shortest form that reads back to the same double, with at least one
// digit after the point ("12.5", "8.0", "100000.0", "0.0001"), in exponent
// form only below 1e-4 or from 1e16 on ("1e-05", "1e+16").
QString number_text(const JNumber &n);
// That shortest form of any finite double.
QString shortest_decimal(double value);
QString number_text(const JValue &v);

// Reads one JSON text (white space allowed around tokens, raw or escaped
// characters). Returns false when it does not parse. Nesting deeper than
// max_depth counts as not parsing, so a hostile frame cannot exhaust the stack.
bool parse_json(const QString &text, JValue &out, int max_depth = 200);

// Writes a value in the wire form: members in their order, ", " and ": "
// as separators, every character outside U+0020..U+007E escaped as \uXXXX
// (lowercase hex, one escape per UTF-16 unit). The result is pure ASCII.
QByteArray write_json(const JValue &v);

} // namespace vesk
