/*
 * Wraps nlohmann JSON values so that the failures handled here surface as pl::Error types. parse
 * measures the text with checkShape before the library builds anything from it; at and member look
 * up children, and View's conversions turn a found value into a plain C++ type. Readers treat null
 * leniently, as zero, false or empty, but raise on a missing member or a wrong kind. set and push
 * let a null node grow into an object or array.
 */
#include "media/pulselocker/pl/JSONNode.h"

#include <cmath>
#include <limits>

namespace pl {
namespace {
[[noreturn]] void throwMissing(const std::string& name) {
    throw json::AccessError(1, "Key does not exist: \"" + name + "\".");
}

[[noreturn]] void throwShape(const char* wanted) {
    throw json::ShapeError(1, std::string("Value is not ") + wanted + ".");
}

// Nesting of arrays and objects outside texts, and roughly how many values the text holds
// (every array, object and separator): the parser's own limit is memory, and a few bytes of
// text ("{}," ) become hundreds in memory.
void checkShape(std::string_view text) {
    int depth = 0;
    // Starts at one because separators number one fewer than the items: "[1,2]" counts 1, plus the
    // bracket, plus the comma, so 3 for the array and its two numbers.
    std::size_t values = 1;
    bool inText = false;
    bool escaped = false;
    for (char c : text) {
        if (inText) {
            // A backslash shields just the next character, so an escaped quote does not end the
            // text and brackets or commas inside it are not counted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inText = false;
        } else if (c == '"') {
            inText = true;
        } else if (c == '[' || c == '{') {
            if (++depth > JSONNode::maxDepth)
                throw json::ParseError(
                    2, "JSON text nests deeper than " + std::to_string(JSONNode::maxDepth) + " levels.");
            ++values;
        } else if (c == ']' || c == '}') {
            // May drop below zero on unbalanced text; the parser rejects such text afterwards.
            --depth;
        } else if (c == ',') {
            ++values;
        }
        if (values > JSONNode::maxValues)
            throw json::ParseError(3, "JSON text holds more than " + std::to_string(JSONNode::maxValues) + " values.");
    }
}
}  // namespace

JSONNode JSONNode::object() {
    return JSONNode(Value::object());
}

JSONNode JSONNode::array() {
    return JSONNode(Value::array());
}

JSONNode JSONNode::parse(std::string_view text) {
    // Has to come first, as the limits are meant to stop the text before memory is spent on it.
    checkShape(text);
    try {
        return JSONNode(Value::parse(text.begin(), text.end()));
    } catch (const nlohmann::json::parse_error& e) {
        // Only where: the parser's own message quotes the text, which may hold a token.
        throw json::ParseError(1, "Invalid JSON text at byte " + std::to_string(e.byte) + ".");
    } catch (const nlohmann::json::exception&) {
        throw json::ParseError(1, "Invalid JSON text.");
    }
}

std::string JSONNode::write() const {
    // Writes compact text without line breaks. Bytes that are not valid UTF-8 become the
    // replacement character, where the library's default would throw.
    return value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

JSONNode::Kind JSONNode::kind() const {
    switch (value_.type()) {
        case Value::value_t::boolean:
            return Kind::Boolean;
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float:
            return Kind::Number;
        case Value::value_t::string:
            return Kind::Text;
        case Value::value_t::array:
            return Kind::Array;
        case Value::value_t::object:
            return Kind::Object;
        // Covers null and the library's remaining kinds, which have no Kind of their own here.
        default:
            return Kind::Null;
    }
}

std::size_t JSONNode::size() const {
    // Counts the children of arrays and objects; a text gives 0, not its length.
    return value_.is_structured() ? value_.size() : 0;
}

bool JSONNode::has(const std::string& name) const {
    return value_.is_object() && value_.contains(name);
}

JSONNode::View JSONNode::member(const std::string& name) const {
    // A value that is not an object raises the same AccessError as an absent name, so callers
    // handle one case.
    if (!value_.is_object()) throwMissing(name);
    auto found = value_.find(name);
    if (found == value_.end()) throwMissing(name);
    return View{*found};
}

JSONNode JSONNode::at(const std::string& name) const {
    return JSONNode(member(name).value);
}

void JSONNode::set(const std::string& name, JSONNode value) {
    if (value_.is_null()) value_ = Value::object();
    // Checked before the library's operator[], which would raise its own exception type instead of
    // a pl::Error. An existing member of that name is replaced.
    if (!value_.is_object()) throwShape("an object");
    value_[name] = std::move(value.value_);
}

// Array elements are visited with an empty name; plain values and null cause no visit.
void JSONNode::forEachMember(const std::function<void(const std::string&, const JSONNode&)>& visit) const {
    if (value_.is_object()) {
        for (const auto& [name, value] : value_.items())
            visit(name, JSONNode(value));
    } else if (value_.is_array()) {
        for (const Value& value : value_)
            visit(std::string(), JSONNode(value));
    }
}

JSONNode JSONNode::at(std::size_t index) const {
    if (!value_.is_array() || index >= value_.size())
        throw json::AccessError(2, "Index " + std::to_string(index) + " is out of range.");
    return JSONNode(value_[index]);
}

std::vector<JSONNode> JSONNode::elements() const {
    std::vector<JSONNode> out;
    // Any other kind gives an empty list, whereas at(index) raises for it.
    if (!value_.is_array()) return out;
    out.reserve(value_.size());
    for (const Value& value : value_)
        out.push_back(JSONNode(value));
    return out;
}

void JSONNode::push(JSONNode value) {
    if (value_.is_null()) value_ = Value::array();
    if (!value_.is_array()) throwShape("an array");
    value_.push_back(std::move(value.value_));
}

long long JSONNode::View::asIntOf() const {
    // Cases that break, and kinds not listed, end in the ShapeError at the bottom. The parser
    // stores non-negative whole numbers as unsigned, so an ordinary 5 takes that branch, and only
    // values above the long long maximum fail there.
    switch (value.type()) {
        case Value::value_t::null:
            return 0;
        case Value::value_t::number_integer:
            return value.get<long long>();
        case Value::value_t::number_unsigned: {
            auto u = value.get<unsigned long long>();
            if (u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) break;
            return static_cast<long long>(u);
        }
        case Value::value_t::number_float: {
            double d = value.get<double>();
            // 2^63 is exactly representable; anything at or above it does not fit.
            if (d != std::trunc(d) || !(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) break;
            return static_cast<long long>(d);
        }
        default:
            break;
    }
    throwShape("an integer");
}

double JSONNode::View::asDoubleOf() const {
    if (value.is_null()) return 0.0;
    if (!value.is_number()) throwShape("a number");
    return value.get<double>();
}

bool JSONNode::View::asBoolOf() const {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    // Any number but zero counts as true; a text such as "true" raises.
    if (value.is_number()) return value.get<double>() != 0.0;
    throwShape("a boolean");
}

std::string JSONNode::View::asTextOf() const {
    if (value.is_null()) return std::string();
    // Numbers and booleans are not converted to text; they raise.
    if (!value.is_string()) throwShape("a text");
    return value.get<std::string>();
}
}  // namespace pl
