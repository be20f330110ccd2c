#pragma once
// The streaming client library's JSON value: null, a boolean, a number, a text,
// an array or an object whose members keep the order they were added in. Reads
// of a missing member raise json::AccessError, reads of a value as the wrong kind
// json::ShapeError, and parsing text that is not JSON json::ParseError; no other
// failure leaves this type. Values are copied: child access returns a copy.

#include "media/pulselocker/pl/JSONErrors.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pl {
class JSONNode {
public:
    enum class Kind { Null, Boolean, Number, Text, Array, Object };

    JSONNode() = default;
    JSONNode(std::nullptr_t) {}
    JSONNode(bool value) : value_(value) {}
    JSONNode(int value) : value_(static_cast<long long>(value)) {}
    JSONNode(long value) : value_(static_cast<long long>(value)) {}
    JSONNode(long long value) : value_(value) {}
    JSONNode(double value) : value_(value) {}
    JSONNode(const char* text) : value_(std::string(text)) {}
    JSONNode(std::string text) : value_(std::move(text)) {}

    static JSONNode object();
    static JSONNode array();

    // One JSON value, whole text; nesting deeper than maxDepth, or more than about maxValues
    // values, is refused. Errors say where, never what the text holds (answers carry tokens).
    static JSONNode parse(std::string_view text);
    static constexpr int maxDepth = 256;
    static constexpr std::size_t maxValues = 250000;
    // Compact text; bytes that are not UTF-8 are written as U+FFFD.
    std::string write() const;

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isObject() const { return kind() == Kind::Object; }
    bool isArray() const { return kind() == Kind::Array; }
    // Members of an object or elements of an array; 0 for anything else.
    std::size_t size() const;

    // Object members. Reading a missing member (or a member of a non-object)
    // raises AccessError 1, "Key does not exist: "<name>"."
    bool has(const std::string& name) const;
    JSONNode at(const std::string& name) const;
    long long intAt(const std::string& name) const { return member(name).asIntOf(); }
    double doubleAt(const std::string& name) const { return member(name).asDoubleOf(); }
    bool boolAt(const std::string& name) const { return member(name).asBoolOf(); }
    std::string textAt(const std::string& name) const { return member(name).asTextOf(); }
    // Replaces the member in place, or appends it; a null value becomes an object first.
    void set(const std::string& name, JSONNode value);
    // Each member of an object as (name, value); each element of an array as ("", value).
    void forEachMember(const std::function<void(const std::string&, const JSONNode&)>& visit) const;

    // Array elements; a wrong index raises AccessError 2.
    JSONNode at(std::size_t index) const;
    std::vector<JSONNode> elements() const;
    // Appends; a null value becomes an array first.
    void push(JSONNode value);

    // Scalar reads. Null reads as 0, 0.0, false and "" (the store never keeps NULL);
    // any other kind than the one asked for raises ShapeError 1. Integers accept
    // a floating-point number only when it is a whole number in range.
    long long asInt() const { return View{value_}.asIntOf(); }
    double asDouble() const { return View{value_}.asDoubleOf(); }
    bool asBool() const { return View{value_}.asBoolOf(); }
    std::string asString() const { return View{value_}.asTextOf(); }

    bool operator==(const JSONNode& other) const { return value_ == other.value_; }

private:
    using Value = nlohmann::ordered_json;
    struct View {
        const Value& value;
        long long asIntOf() const;
        double asDoubleOf() const;
        bool asBoolOf() const;
        std::string asTextOf() const;
    };
    explicit JSONNode(Value value) : value_(std::move(value)) {}
    View member(const std::string& name) const;

    Value value_;
};
}  // namespace pl
