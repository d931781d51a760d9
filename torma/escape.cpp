/*
 * Makes text fit for a single printed line by copying it byte by byte and writing backslashes,
 * control bytes and two-byte C1 characters as escapes, while other bytes, the rest of UTF-8
 * included, pass through.
 */
#include "escape.h"

namespace torma {

std::string escaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            // Doubled, so that a backslash already in the text cannot be read as the start of an
            // escape.
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80
                   && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // U+0080 to U+009F: a terminal may take U+009B for the start of a control sequence.
            const auto d = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[d >> 4];
            out += kHex[d & 0xf];
        } else {
            out += char(c);
        }
    }
    return out;
}

} // namespace torma
