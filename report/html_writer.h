// The one way the change report makes HTML: elements and attributes are named by
// literals fixed when the program is built, and every text and every attribute value is
// escaped as it is written. Nothing read from a nodelist can become markup, because no
// function here takes markup made at run time.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace report::html {

// A name or a fixed piece of the page (an element, an attribute, the style sheet),
// known when the program is built: only a string literal makes one.
class literal {
  public:
    template <std::size_t N>
    consteval literal(const char (&text)[N]) : text_(text, N - 1) {} // NOLINT: implicit
    constexpr std::string_view view() const { return text_; }

  private:
    std::string_view text_;
};

// An attribute and its value; the value is escaped when it is written.
struct attribute {
    literal name;
    std::string value;
};
using attributes = std::initializer_list<attribute>;

class writer {
  public:
    // "<!DOCTYPE html>" and the opening of the html element.
    void begin_document(literal language);
    // Opens an element; close() ends the one opened last.
    void open(literal tag, attributes attrs = {});
    void close();
    // An element without content ("<meta ...>", "<line .../>" in SVG).
    void empty(literal tag, attributes attrs = {});
    // An element holding only text.
    void element(literal tag, attributes attrs, std::string_view text);
    void element(literal tag, std::string_view text) { element(tag, {}, text); }
    // Text: markup characters become entities, control characters are left out and bytes
    // that are not UTF-8 become U+FFFD.
    void text(std::string_view text);
    // The page's own style sheet, inside <style>.
    void style(literal css);
    // The page; every element must have been closed.
    std::string take();

  private:
    void write_attributes(attributes attrs);
    std::string out_;
    std::vector<std::string_view> open_;
};

} // namespace report::html
