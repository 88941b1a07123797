// A small streaming JSON writer: values are appended to a text as they are given, with
// the commas and colons between them. Strings are escaped on the way (quotes,
// backslashes, control characters) and come out as valid UTF-8 whatever bytes they
// were given: a byte that does not belong to a valid sequence becomes U+FFFD.
//
// The writer keeps its nesting apart from the text, so a caller that writes a large
// document may take the text away (write it out and clear it) between any two calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nodelist {

class json_writer {
  public:
    // Appends to out, which must outlive the writer.
    explicit json_writer(std::string& out) : out_(out) {}

    std::string& text() { return out_; }

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();

    // The name of the next member of the object being written.
    void key(std::string_view name);

    void string(std::string_view text);
    // An integer.
    void number(std::int64_t value);
    void number(std::uint64_t value);
    void number(int value) { number(static_cast<std::int64_t>(value)); }
    void number(unsigned value) { number(static_cast<std::uint64_t>(value)); }
    // A number with a fraction in its shortest exact form; null when it is not finite.
    void number(double value);
    void boolean(bool value);
    void null();

    // A member in one call.
    void member(std::string_view name, std::string_view text) {
        key(name);
        string(text);
    }
    void member(std::string_view name, const char* text) { member(name, std::string_view(text)); }
    void member(std::string_view name, std::int64_t value) {
        key(name);
        number(value);
    }
    void member(std::string_view name, std::uint64_t value) {
        key(name);
        number(value);
    }
    void member(std::string_view name, int value) { member(name, std::int64_t{value}); }
    void member(std::string_view name, unsigned value) { member(name, std::uint64_t{value}); }
    void member_bool(std::string_view name, bool value) {
        key(name);
        boolean(value);
    }

    // Makes room for the next value, written by the caller straight into the returned
    // text: it must append exactly one valid JSON value (escape() helps with strings).
    std::string& raw_value() {
        before_value();
        return out_;
    }

    // A line break between two values, for a reader of the text (JSON allows white space
    // there).
    void line_break() { out_.push_back('\n'); }

    // True when every object and array begun has been ended.
    bool complete() const { return open_.empty() && wrote_value_; }

    // Appends text to out as the body of a JSON string (no quotes around it).
    static void escape(std::string_view text, std::string& out);

  private:
    void before_value();

    std::string& out_;
    // For each open object or array: whether a value has been written in it yet.
    std::vector<char> open_;
    bool after_key_ = false;
    bool wrote_value_ = false;
};

} // namespace nodelist
