/*
 * Checks JSONNode from both sides: text parsed into nodes and written again, and nodes built by
 * set and push. Bad input has to end in the error type that fits, ParseError for the text,
 * AccessError for a missing member or index and ShapeError for a value of the wrong kind; raised
 * catches that error so its code and message can be compared. The size limits are tested just past
 * their bounds and well within them, and parse errors must not repeat any of the text they refuse.
 */
#include "media/pulselocker/pl/JSONNode.h"

#include "ErrorCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using dravik::test::raised;
using pl::JSONNode;

TEST(JSONNode, ParsesAndWritesKeepingMemberOrder) {
    // Spaces between values are dropped, and an escaped letter comes back as plain UTF-8 while
    // quotes and backslashes stay escaped. 18446744073709551615 is the largest unsigned 64-bit
    // number; passing through a double would round it up by one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"z":1,"a":[true,null,"x"],"m":{"b":2.5,"a":-3}})", R"({"z":1,"a":[true,null,"x"],"m":{"b":2.5,"a":-3}})"},
        {" [ 1 , 2 ]\n", "[1,2]"},
        {R"("\u00e9\"\\")", "\"\xc3\xa9\\\"\\\\\""},
        {"18446744073709551615", "18446744073709551615"},
        {"{}", "{}"},
    };
    for (const auto& [text, written] : cases) {
        JSONNode node = JSONNode::parse(text);
        EXPECT_EQ(node.write(), written) << text;
        EXPECT_EQ(JSONNode::parse(node.write()), node) << text;
    }
}

TEST(JSONNode, RefusesTextThatIsNotOneValue) {
    // One level more than allowed, properly closed, so depth is the sole reason to refuse it. The
    // 1000 brackets inside a string that follow are no nesting and must parse.
    std::string deep(JSONNode::maxDepth + 1, '[');
    deep += std::string(JSONNode::maxDepth + 1, ']');
    std::string bracketsInText = "\"" + std::string(1000, '[') + "\"";
    EXPECT_EQ(JSONNode::parse(bracketsInText).asString().size(), 1000u);
    // Empty records are a few bytes of text each and hundreds of bytes parsed: their number is bounded.
    std::string many = "[";
    // The loop runs maxValues + 1 times and one more record closes the list, so even at one count
    // a record the text is over the bound.
    for (std::size_t i = 0; i <= JSONNode::maxValues; ++i)
        many += "{},";
    many += "{}]";
    const std::string cutToken = R"({"access_token":"LEAKACCESS","refresh_token":"LEAKREFRESH)";
    for (std::string text : {"", "{", "{} {}", "[1,]", "{'a':1}", "nul", "\"\xff\"", "/*c*/1", "01", deep.c_str(),
                             many.c_str(), cutToken.c_str(), R"({"refresh_token":LEAKREFRESH})"}) {
        auto e = raised<pl::json::ParseError>([&] { JSONNode::parse(text); });
        // The failure message is cut to 40 characters because one of these texts holds more than
        // maxValues records.
        ASSERT_TRUE(e) << text.substr(0, 40);
        EXPECT_EQ(e->typeName(), "ParseError");
        EXPECT_FALSE(e->message().empty());
        // An answer may carry tokens: an error says where, never what.
        EXPECT_EQ(e->toString().find("LEAK"), std::string::npos) << e->toString();
    }
    // An empty record counts twice (its brace and its comma): a quarter of the bound is within it.
    std::string quarter = "[";
    for (std::size_t i = 0; i < JSONNode::maxValues / 4; ++i)
        quarter += "{},";
    quarter += "{}]";
    EXPECT_EQ(JSONNode::parse(quarter).size(), JSONNode::maxValues / 4 + 1);
}

TEST(JSONNode, MissingMemberIsAccessErrorNamingIt) {
    JSONNode object = JSONNode::parse(R"({"a":1})");
    // The typed reads fail just as at does, and so does asking a text node for a member: it counts
    // as a missing key, not as a wrong shape.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { object.at("label_name"); },
             [&] { object.intAt("label_name"); },
             [&] { object.textAt("label_name"); },
             [&] { JSONNode("text").at("label_name"); },
         }) {
        auto e = raised<pl::json::AccessError>(read);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code(), 1);
        EXPECT_EQ(e->message(), "Key does not exist: \"label_name\".");
        // rfind with position 0 can match at the very start alone, so this tests a prefix; what
        // follows 0x is left open.
        EXPECT_EQ(e->toString().rfind("AccessError (0x", 0), 0u);
    }
    // Code 2 tells a missing index from a missing key, which has code 1.
    EXPECT_EQ(raised<pl::json::AccessError>([&] { object.at(0); })->code(), 2);
}

TEST(JSONNode, ScalarReadsConvertOrRaiseShapeError) {
    JSONNode node =
        JSONNode::parse(R"({"i":-7,"big":9223372036854775807,"huge":9223372036854775808,"whole":3.0,"half":2.5,)"
                        R"("t":"x","b":true,"n":null,"o":{}})");
    // Null reads as 0, false or empty text. A whole-valued 3.0 passes as an integer where 2.5 does
    // not, and 9223372036854775808 is one past the signed 64-bit range. A number converts to a
    // boolean, but a boolean does not convert to a number.
    EXPECT_EQ(node.intAt("i"), -7);
    EXPECT_EQ(node.intAt("big"), 9223372036854775807LL);
    EXPECT_EQ(node.intAt("whole"), 3);
    EXPECT_EQ(node.intAt("n"), 0);
    EXPECT_DOUBLE_EQ(node.doubleAt("half"), 2.5);
    EXPECT_DOUBLE_EQ(node.doubleAt("i"), -7.0);
    EXPECT_TRUE(node.boolAt("b"));
    EXPECT_TRUE(node.boolAt("i"));
    EXPECT_FALSE(node.boolAt("n"));
    EXPECT_EQ(node.textAt("t"), "x");
    EXPECT_EQ(node.textAt("n"), "");
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { node.intAt("huge"); },
             [&] { node.intAt("half"); },
             [&] { node.intAt("t"); },
             [&] { node.intAt("b"); },
             [&] { node.doubleAt("t"); },
             [&] { node.boolAt("t"); },
             [&] { node.textAt("i"); },
             [&] { node.textAt("o"); },
         })
        EXPECT_TRUE(raised<pl::json::ShapeError>(read));
}

TEST(JSONNode, BuildsObjectsAndArrays) {
    // A fresh node has no fixed kind: the first set makes it an object, the first push an array,
    // and after that set on the array is refused.
    JSONNode object;
    object.set("b", 1);
    // The literal has to arrive as text. C++ prefers turning a char pointer into bool over
    // building a std::string, so without an overload for it this would be written as true.
    object.set("a", "x");
    object.set("b", 2LL);  // replaced in place
    JSONNode list;
    list.push(JSONNode::parse(R"({"k":1.5})"));
    list.push(false);
    object.set("list", list);
    EXPECT_EQ(object.write(), R"({"b":2,"a":"x","list":[{"k":1.5},false]})");
    std::vector<std::string> names;
    object.forEachMember([&](const std::string& name, const JSONNode&) { names.push_back(name); });
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "list"}));
    EXPECT_EQ(object.at("list").elements().size(), 2u);
    EXPECT_EQ(object.at("list").at(0).doubleAt("k"), 1.5);
    EXPECT_TRUE(raised<pl::json::ShapeError>([&] { list.set("x", 1); }));
    // A byte that is not valid UTF-8 is written as the replacement character U+FFFD, so the output
    // stays valid.
    EXPECT_EQ(JSONNode(std::string("bad \xff byte")).write(), "\"bad \xef\xbf\xbd byte\"");
}
