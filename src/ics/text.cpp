// Reminder texts as iCalendar text: UTF-8 without control characters; and
// the texts of other calendars as a data-file line may hold them.
#include <iconv.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ics/text.h"
#include "language/language.h"

namespace kivo::ics {
namespace {

// UTF-8 of one code point.
void appendUtf8(std::string& out, uint32_t code) {
    // Three bytes are the longest form written, enough because the callers pass only U+FFFD or
    // code page 437 characters, all below 0x10000. A higher code would need a fourth byte.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        // U+00E9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The characters of code page 437 from 0x80 to 0xFF.
constexpr std::array<uint16_t, 128> codePage437{
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The length of the UTF-8 sequence at pos, 0 when it is none (a stray or
// missing continuation byte, an overlong form, a surrogate, past U+10FFFF).
size_t utf8Length(const std::string& text, size_t pos) {
    // Read as unsigned: where char is signed, a byte from 0x80 up would be negative and pass for
    // ASCII below.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t code;
    // 0xC0 and 0xC1 could only begin overlong two-byte forms, so leaving them out here spares that
    // length a test further down.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to pos + length - 1.
    if (pos + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    // E0 80 AF decodes to 0x2F, below 0x800, and is refused as overlong; F4 90 80 80 decodes to
    // 0x110000 and is refused as past the last code point.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// One bad sequence refuses the whole text; an empty text passes.
bool isUtf8(const std::string& text) {
    for (size_t pos = 0; pos < text.size();) {
        const size_t length = utf8Length(text, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

// iCalendar text may hold no control character but the tab.
bool isControl(unsigned char byte) { return (byte < 0x20 && byte != '\t') || byte == 0x7F; }

constexpr uint32_t ReplacementCharacter = 0xFFFD;

}  // namespace

std::string summaryText(const std::string& text) {
    // Decided once for the whole text: a single stray byte makes every byte from 0x80 up a code
    // page 437 character, so C3 A9 beside a stray 0x81 comes out as U+251C U+2310, not as U+00E9.
    const bool utf8 = isUtf8(text);
    std::string out;
    for (unsigned char byte : text) {
        // Line breaks are replaced here too, so the result is one line. Going byte by byte cannot
        // damage a UTF-8 sequence, whose bytes are all 0x80 or above.
        if (isControl(byte))
            appendUtf8(out, ReplacementCharacter);
        else if (byte < 0x80 || utf8)
            out += static_cast<char>(byte);
        else
            appendUtf8(out, codePage437[byte - 0x80]);
    }
    return out;
}

std::string messageText(const std::string& text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        const size_t length = utf8Length(text, pos);
        // Tested before the length, since a control character is also a valid one-byte sequence
        // and would be copied as it is.
        if (isControl(byte)) {
            appendUtf8(out, ReplacementCharacter);
            ++pos;
        } else if (length == 0) {
            // Only one byte is passed over, so reading resumes at the very next one: a cut-off E2
            // 82 at the end gives two escapes, \xE2\x82.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
            ++pos;
        } else {
            out.append(text, pos, length);
            pos += length;
        }
    }
    return out;
}

// The reference text is overwritten even when a reason is returned, so it counts only after an
// empty result. It must not be the same string as value, which is still read after text has been
// refilled.
std::string importedText(const std::string& value, const std::string& charset, std::string& text) {
    text = value;
    std::string folded;
    for (char c : charset) folded += upperAscii(c);
    // No charset, or UTF-8 under either spelling, skips the conversion; the bytes are still
    // checked below.
    if (!charset.empty() && folded != "UTF-8" && folded != "UTF8") {
        const iconv_t convert = iconv_open("UTF-8", charset.c_str());
        if (convert == reinterpret_cast<iconv_t>(-1))
            return "its text is in a character set kivo-ics does not know (CHARSET=" + charset + ")";
        // Four bytes of room for each byte of input, and never an empty buffer. Running out of
        // room would make iconv fail like bad input.
        text.assign(value.size() * 4 + 4, '\0');
        // iconv takes a non-const pointer but does not write to the input.
        char* in = const_cast<char*>(value.data());
        size_t inLeft = value.size();
        char* out = text.data();
        size_t outLeft = text.size();
        const bool whole = iconv(convert, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
        // Closed before the result is looked at, so the failing return does not leak the
        // descriptor.
        iconv_close(convert);
        if (!whole) return "its text is not in the character set it names (CHARSET=" + charset + ")";
        // Cuts the unused zeros, which the control character check below would refuse. The single
        // byte 0xE9 in ISO-8859-1 gets 8 bytes, fills 2 and leaves 6, so 2 remain.
        text.resize(text.size() - outLeft);
    }
    if (!isUtf8(text)) return "its text is not UTF-8 and names no character set it is in (CHARSET)";
    for (unsigned char byte : text)
        if (isControl(byte) && byte != '\r' && byte != '\n') {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", byte);
            return std::string("its text holds a control character (") + code +
                   "), which kivo's data file cannot hold";
        }
    return "";
}

}  // namespace kivo::ics
