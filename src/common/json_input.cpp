#include "common/json_input.h"

namespace sdk_json {
namespace {

// Builds the document through the library's own DOM builder and stops the
// parse as soon as the nesting passes the limit, before anything deeper is
// built (the parser itself does not recurse).
class DepthLimitedSax {
  public:
    explicit DepthLimitedSax(json& result) : dom_(result, true) {}

    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    bool number_float(json::number_float_t value, const json::string_t& text) {
        return dom_.number_float(value, text);
    }
    bool string(json::string_t& value) { return dom_.string(value); }
    bool binary(json::binary_t& value) { return dom_.binary(value); }
    bool key(json::string_t& value) { return dom_.key(value); }
    bool start_object(std::size_t elements) { return enter() && dom_.start_object(elements); }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t elements) { return enter() && dom_.start_array(elements); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    // A template, so the library's own error type (parse_error) is what gets thrown.
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }

    bool tooDeep() const { return too_deep_; }

  private:
    bool enter() {
        if (++depth_ > kMaxNesting) too_deep_ = true;
        return !too_deep_;
    }

    nlohmann::detail::json_sax_dom_parser<json> dom_;
    int depth_ = 0;
    bool too_deep_ = false;
};

}  // namespace

json parse(std::string_view text) {
    json result;
    DepthLimitedSax sax(result);
    json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true);
    if (sax.tooDeep()) throw InputError("JSON nested deeper than 256 levels");
    return result;
}

bool tryParse(std::string_view text, json& out) {
    try {
        out = parse(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string readString(const json& value) {
    if (!value.is_string())
        throw InputError(std::string("text expected, got ") + value.type_name());
    return value.get<std::string>();
}

}  // namespace sdk_json
