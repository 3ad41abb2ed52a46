#pragma once
// The messages that the client sends to the box, each with its members in
// wire order, and the box's address settings.

#include "link/json.h"
#include <QString>
#include <optional>

namespace vesk {

// The box's address on the direct cable. A setting, not a literal scattered
// through the code: the default URL is built from it in one place.
inline constexpr const char *BOX_DEFAULT_ADDRESS = "192.168.50.1";
inline constexpr int BOX_DEFAULT_PORT = 8766;

// The default box URL from the environment: the value of VESK_RESEARCH_WS
// when the variable is set (even to the empty text), else the built-in
// address. Pure, so that the built-in default can be tested without ever
// connecting to it.
QString default_ws_url(const std::optional<QString> &env_value);

// Reads VESK_RESEARCH_WS once.
QString read_default_ws();

struct Turn {
    QString role;
    QString content;
};

namespace msg {
JValue client_hello();
JValue get_edge_ai_state();
JValue digest_list();
JValue digest_get(const QString &date);
JValue enter_edge_ai();
JValue exit_edge_ai();
JValue research_ask(const QString &text, const QString &mode, bool use_lit, const std::vector<Turn> &history);
JValue upload_start(const QString &type, const QString &name, qint64 size);
JValue upload_chunk(const QString &type, const QString &data);
JValue upload_end(const QString &type);
JValue draw_request(const QString &prompt);
} // namespace msg

// The last n turns, oldest first (all of them when there are n or fewer).
std::vector<Turn> last_turns(const std::vector<Turn> &turns, std::size_t n = 10);

} // namespace vesk
