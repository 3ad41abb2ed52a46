/*
 * Chooses the box URL and builds the outgoing messages as ordered JSON objects, each with "type"
 * first. The builders only assemble values: they neither send nor check anything, and serialising
 * is left to write_json. The order in which members are listed here is the order on the wire.
 */
#include "link/protocol.h"

#include <QtGlobal>

namespace vesk {

QString default_ws_url(const std::optional<QString> &env_value)
{
    if (env_value) return *env_value;
    return QStringLiteral("ws://%1:%2").arg(QString::fromLatin1(BOX_DEFAULT_ADDRESS)).arg(BOX_DEFAULT_PORT);
}

QString read_default_ws()
{
    // qEnvironmentVariable returns an empty text both for an unset and for an empty variable, so
    // whether it is set has to be asked separately.
    if (!qEnvironmentVariableIsSet("VESK_RESEARCH_WS")) return default_ws_url(std::nullopt);
    return default_ws_url(qEnvironmentVariable("VESK_RESEARCH_WS"));
}

namespace msg {

static JValue typeOnly(const char *type) { return JValue::object({{"type", type}}); }

JValue client_hello() { return JValue::object({{"type", "client_hello"}, {"role", "research"}}); }
JValue get_edge_ai_state() { return typeOnly("get_edge_ai_state"); }
JValue digest_list() { return typeOnly("digest_list"); }
JValue digest_get(const QString &date) { return JValue::object({{"type", "digest_get"}, {"date", date}}); }
JValue enter_edge_ai() { return typeOnly("enter_edge_ai"); }
JValue exit_edge_ai() { return typeOnly("exit_edge_ai"); }

JValue research_ask(const QString &text, const QString &mode, bool use_lit, const std::vector<Turn> &history)
{
    // Each turn becomes an object with role before content, in the order given. The history is not
    // shortened here; last_turns can do that beforehand.
    JArray records;
    records.reserve(history.size());
    for (const Turn &t : history)
        records.push_back(JValue::object({{"role", t.role}, {"content", t.content}}));
    return JValue::object({{"type", "research_ask"},
                           {"text", text},
                           {"mode", mode},
                           {"use_lit", use_lit},
                           {"history", JValue(std::move(records))}});
}

// The caller passes the type, so one builder can serve several kinds of upload.
JValue upload_start(const QString &type, const QString &name, qint64 size)
{
    return JValue::object({{"type", type}, {"name", name}, {"size", size}});
}

// data goes in as it is, so it must already be encoded as text.
JValue upload_chunk(const QString &type, const QString &data)
{
    return JValue::object({{"type", type}, {"data", data}});
}

JValue upload_end(const QString &type) { return JValue::object({{"type", type}}); }

JValue draw_request(const QString &prompt) { return JValue::object({{"type", "draw_request"}, {"prompt", prompt}}); }

} // namespace msg

std::vector<Turn> last_turns(const std::vector<Turn> &turns, std::size_t n)
{
    // The comparison keeps the unsigned subtraction from wrapping when there are fewer than n
    // turns. With 12 turns and n = 10 the copy starts at index 2.
    const std::size_t from = turns.size() > n ? turns.size() - n : 0;
    return std::vector<Turn>(turns.begin() + std::ptrdiff_t(from), turns.end());
}

} // namespace vesk
