/*
 * Parses JSON through the library's event interface, so that repeated member names can be caught
 * before one value overwrites the other. The iterator reports the reading position through a
 * shared counter, and the builder assembles the document while keeping the names seen in each open
 * object. At a repeated name the builder stops the parse and saves the name, its path and the
 * position, from which the entry function makes the message.
 */
#include "strict_json.h"

#include <iterator>
#include <set>
#include <vector>

namespace lanegw {

namespace {

using nlohmann::json;

/// A character iterator that records how far the parser has read, so that a
/// duplicate member can be placed in the text.
class Counting {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The parser works on copies of the iterator, so the position lives outside, behind a pointer
    // that the copies share.
    Counting(const char* p, const char* begin, std::size_t* read)
        : p_(p), begin_(begin), read_(read) {}
    reference operator*() const { return *p_; }
    Counting& operator++() {
        ++p_;
        *read_ = static_cast<std::size_t>(p_ - begin_);
        return *this;
    }
    bool operator==(const Counting& o) const { return p_ == o.p_; }
    bool operator!=(const Counting& o) const { return p_ != o.p_; }

  private:
    const char* p_;
    const char* begin_;
    std::size_t* read_;
};

/// Builds the document and refuses a member name that its object has already.
class Builder {
  public:
    explicit Builder(const std::size_t* read) : read_(read) {}

    // put() does not return null, so value events let the parse go on; key() and parse_error() are
    // what stop it.
    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool v) { return put(v) != nullptr; }
    bool number_integer(json::number_integer_t v) { return put(v) != nullptr; }
    bool number_unsigned(json::number_unsigned_t v) { return put(v) != nullptr; }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v) != nullptr; }
    bool string(json::string_t& v) { return put(v) != nullptr; }
    bool binary(json::binary_t& v) { return put(json::binary(v)) != nullptr; }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& k) {
        if (!keys_.back().insert(k).second) {
            duplicate_ = k;
            // Array elements and the root have an empty name and are skipped: in
            // {"a":[{"b":1,"b":2}]} the path is "a.b".
            for (auto it = names_.rbegin(); it != names_.rend(); ++it)
                if (!it->empty()) duplicate_ = *it + "." + duplicate_;
            duplicate_key_ = k;
            duplicate_end_ = *read_;
            return false;
        }
        key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    json root;
    std::string error_;
    std::string duplicate_;  // its path, e.g. "broker.uris"
    std::string duplicate_key_;
    std::size_t duplicate_end_ = 0;  // just past the duplicate's closing quote

  private:
    // Places a value in the innermost open container, or makes it the root when none is open.
    // Inside an object it goes under key_, which key() has set just before.
    json* put(json v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        json& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(v));
            return &top.back();
        }
        return &(top[key_] = std::move(v));
    }
    bool open(json v) {
        const bool member = !stack_.empty() && stack_.back()->is_object();
        // The stored pointer holds while the container is open, because nothing is added to its
        // parent until it closes. The three stacks grow and shrink together; an array's name set
        // simply stays empty.
        stack_.push_back(put(std::move(v)));
        keys_.emplace_back();
        names_.push_back(member ? key_ : std::string());
        return true;
    }
    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        names_.pop_back();
        return true;
    }

    const std::size_t* read_;
    std::vector<json*> stack_;
    std::vector<std::set<std::string>> keys_;
    std::vector<std::string> names_;  // the member each open container sits under
    std::string key_;
};

std::string lineAndColumn(const std::string& text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            line += 1;
            column = 1;
        } else {
            column += 1;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

// On failure out is left as it was and error is set.
bool parseStrictJson(const std::string& text, json& out, std::string& error) {
    std::size_t read = 0;
    Builder b(&read);
    const char* begin = text.data();
    const bool ok = json::sax_parse(Counting(begin, begin, &read),
                                    Counting(begin + text.size(), begin, &read), &b);
    if (ok) {
        out = std::move(b.root);
        return true;
    }
    if (!b.duplicate_.empty()) {
        const std::size_t start = b.duplicate_end_ >= b.duplicate_key_.size() + 2
                                      ? b.duplicate_end_ - b.duplicate_key_.size() - 2
                                      : 0;
        error =
            lineAndColumn(text, start) + ": '" + b.duplicate_ + "' is given twice in one object";
        return false;
    }
    // The library's message reads "[json.exception.parse_error.101] parse error at line 3,
    // column 5: ..."; the part from the line on is what a reader needs.
    const auto at = b.error_.find("at line ");
    // Skips only the word "at" and its space, so the message starts with "line"; a message without
    // a position is passed on whole.
    error = at == std::string::npos ? b.error_ : b.error_.substr(at + 3);
    return false;
}

}  // namespace lanegw
