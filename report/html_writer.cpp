/*
 * Appends HTML to one string, out_, while a stack of the tags still open, open_, supplies the name
 * for each closing tag. Text and attribute values pass through escape(), which copies valid UTF-8
 * and replaces the rest; tag names, attribute names and the style sheet are written as they are.
 * The stack holds views, not copies, which works because a literal refers to a string literal.
 * Taking the page ends the writing.
 */
#include "report/html_writer.h"

#include <cassert>

namespace report::html {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when none starts there.
std::size_t utf8_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    unsigned low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        // The narrower range for the second byte rejects overlong forms (E0, F0), surrogates (ED)
        // and values above U+10FFFF (F4): E0 80 80 gives 0, E0 A0 80 gives 3.
        low = c == 0xE0 ? 0xA0 : 0x80;
        high = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        low = c == 0xF0 ? 0x90 : 0x80;
        high = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + n > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(text[i + k]);
        if (d < (k == 1 ? low : 0x80) || d > (k == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return n;
}

void escape(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_length(text, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD"; // U+FFFD
                // Only one byte is skipped, so a valid character right after a bad byte is kept;
                // E2 82 at the end of the text gives two U+FFFD.
                ++i;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            if (c >= 0x20 && c != 0x7F) {
                out += static_cast<char>(c);
            } else if (c == '\n' || c == '\t') {
                // A carriage return is dropped, so CR LF becomes one space.
                out += ' ';
            }
        }
        ++i;
    }
}

} // namespace

void writer::begin_document(literal language) {
    out_ += "<!DOCTYPE html>\n";
    open("html", {{"lang", std::string(language.view())}});
}

void writer::write_attributes(attributes attrs) {
    for (const attribute& a : attrs) {
        out_ += ' ';
        out_ += a.name.view();
        out_ += "=\"";
        escape(out_, a.value);
        out_ += '"';
    }
}

void writer::open(literal tag, attributes attrs) {
    out_ += '<';
    out_ += tag.view();
    write_attributes(attrs);
    out_ += '>';
    open_.push_back(tag.view());
}

void writer::close() {
    assert(!open_.empty());
    if (open_.empty()) {
        return;
    }
    out_ += "</";
    out_ += open_.back();
    out_ += '>';
    open_.pop_back();
}

void writer::empty(literal tag, attributes attrs) {
    out_ += '<';
    out_ += tag.view();
    write_attributes(attrs);
    // Within SVG the slash is what ends the element; without it the elements after it would become
    // its children.
    out_ += tag.view() == "meta" ? ">" : "/>";
}

void writer::element(literal tag, attributes attrs, std::string_view text) {
    open(tag, attrs);
    escape(out_, text);
    close();
}

void writer::text(std::string_view text) {
    escape(out_, text);
}

void writer::style(literal css) {
    out_ += "<style>";
    // Entities are not decoded inside a style element, so escaping would damage selectors such as
    // "a > b".
    out_ += css.view();
    out_ += "</style>";
}

std::string writer::take() {
    // Elements still open are closed here, innermost first.
    while (!open_.empty()) {
        close();
    }
    out_ += '\n';
    return std::move(out_);
}

} // namespace report::html
